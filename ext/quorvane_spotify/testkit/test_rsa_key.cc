/*
 * Generates one 2048-bit RSA key through OpenSSL, keeps its modulus as fixed-size big-endian bytes
 * and signs messages with SHA-1 under PKCS#1 v1.5 padding; shared() builds that key on its first
 * call and returns the same instance after.
 */
#include "testkit/test_rsa_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace qs::testkit {

TestRsaKey::TestRsaKey() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  BIGNUM* n = nullptr;
  if (key == nullptr || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
    throw std::runtime_error("test RSA key generation failed");
  }
  modulus_.resize(256);
  // The padded write always yields exactly 256 bytes, the size modulus() promises, left-filled
  // with zeros if the number were shorter.
  BN_bn2binpad(n, modulus_.data(), static_cast<int>(modulus_.size()));
  BN_free(n);
  key_ = key;
}

const TestRsaKey& TestRsaKey::shared() {
  // Heap-allocated and never deleted, so the key stays valid through static destruction; the
  // function-local static constructs it once even when several threads call first.
  static const TestRsaKey* key = new TestRsaKey();
  return *key;
}

std::vector<std::uint8_t> TestRsaKey::sign(std::span<const std::uint8_t> message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_PKEY_CTX* key_context = nullptr;
  std::size_t size = 0;
  std::vector<std::uint8_t> signature(256);
  // EVP_DigestSign reads size as the buffer's capacity and writes back the signature's real
  // length, used by the resize below.
  size = signature.size();
  // The chain stops at the first failing step; key_context belongs to context, so freeing context
  // alone releases both on success and failure.
  const bool ok = context &&
                  EVP_DigestSignInit(context, &key_context, EVP_sha1(), nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) == 1 &&
                  EVP_DigestSign(context, signature.data(), &size, message.data(), message.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) throw std::runtime_error("test RSA signing failed");
  signature.resize(size);
  return signature;
}

}  // namespace qs::testkit
