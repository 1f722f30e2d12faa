/*
 * Holds the access point's built-in RSA modulus and checks a server's signature against a given
 * modulus with OpenSSL. verify_server_signature first rejects a modulus of the wrong size or with
 * a clear top bit. It then builds a public key from the modulus and exponent 65537 through
 * rsa_public_key and runs a SHA-1 PKCS#1 v1.5 digest verification. Each failure returns the same
 * invalid-data error after clearing OpenSSL's error queue.
 */
#include "session/ap/ap_server_key.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

#include "base/io_error.h"

namespace qs {
namespace {

// Generated at configure time from QUORVANE_SPOTIFY_AP_SERVER_KEY_FILE: the
// modulus bytes followed by a comma each, or nothing.
constexpr std::uint8_t kBuiltInModulus[] = {
#include "ap_server_key_modulus.inc"
    0};  // keeps the array non-empty; not part of the key
// Leaves out the trailing 0, so an empty include gives size 0 and a full key gives 256.
constexpr std::size_t kBuiltInModulusSize = sizeof kBuiltInModulus - 1;
static_assert(kBuiltInModulusSize == 0 || kBuiltInModulusSize == kApServerKeyModulusSize,
              "the access-point server key modulus must be 256 bytes");

// Calls the given OpenSSL free function, so that unique_ptr releases each object on every early
// return.
template <typename T, void (*Free)(T*)>
struct OpenSslFree {
  void operator()(T* pointer) const { Free(pointer); }
};
template <typename T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree<T, Free>>;

Error verification_failed() {
  ERR_clear_error();  // leave no stale entries on this thread's queue
  return io_error(IoKind::kInvalidData, "server key verification failed");
}

// Reads the modulus as a big-endian unsigned integer and returns null on any failure, which the
// caller turns into verification_failed.
OpenSslPtr<EVP_PKEY, EVP_PKEY_free> rsa_public_key(std::span<const std::uint8_t> modulus) {
  OpenSslPtr<BIGNUM, BN_free> n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
  OpenSslPtr<BIGNUM, BN_free> e(BN_new());
  OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder(OSSL_PARAM_BLD_new());
  if (!n || !e || !builder || !BN_set_word(e.get(), 65537) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
    return nullptr;
  }
  OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(builder.get()));
  OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  // Set only by a successful EVP_PKEY_fromdata and wrapped right after, so the failing path has
  // nothing of its own to free.
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  return OpenSslPtr<EVP_PKEY, EVP_PKEY_free>(key);
}

}  // namespace

std::span<const std::uint8_t> built_in_ap_server_key() {
  return std::span<const std::uint8_t>(kBuiltInModulus, kBuiltInModulusSize);
}

Result<void> verify_server_signature(std::span<const std::uint8_t> server_public_value,
                                     std::span<const std::uint8_t> signature,
                                     std::span<const std::uint8_t> modulus) {
  // Checked before any OpenSSL call: an empty built-in key fails here, and so does a 256-byte
  // modulus whose top bit is clear, which would make a key shorter than 2048 bits.
  if (modulus.size() != kApServerKeyModulusSize || (modulus[0] & 0x80) == 0) return fail(verification_failed());
  auto key = rsa_public_key(modulus);
  if (!key) return fail(verification_failed());
  OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  EVP_PKEY_CTX* key_context = nullptr;  // owned by `context`
  // Padding is set on the key context that EVP_DigestVerifyInit hands back, after init and before
  // the one-shot verify; any result other than 1, whether a mismatch or an error, fails.
  if (!context || EVP_DigestVerifyInit(context.get(), &key_context, EVP_sha1(), nullptr, key.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestVerify(context.get(), signature.data(), signature.size(), server_public_value.data(),
                       server_public_value.size()) != 1) {
    return fail(verification_failed());
  }
  return {};
}

}  // namespace qs
