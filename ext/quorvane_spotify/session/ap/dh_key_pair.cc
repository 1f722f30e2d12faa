/*
 * Implements the Diffie-Hellman pair and mod_pow on OpenSSL big numbers. Every exponentiation goes
 * through exp_mod(), a constant-time Montgomery exponentiation with a secure context, and every
 * result leaves as minimal big-endian bytes; the group prime is built once and shared by all
 * pairs.
 */
#include "session/ap/dh_key_pair.h"

#include <openssl/rand.h>

#include "base/io_error.h"

namespace qs {
namespace {

struct BnCtxFree {
  void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};

Error crypto_failure(const char* what) { return io_error(IoKind::kOther, what); }

std::vector<std::uint8_t> minimal_big_endian(const BIGNUM* number) {
  // BN_num_bytes counts only significant bytes, so 256 becomes {0x01, 0x00} and no leading zero
  // byte appears.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, bytes.data());
  if (bytes.empty()) bytes.push_back(0);  // BN_bn2bin writes nothing for 0
  return bytes;
}

// result = base^exponent mod modulus; the exponent is the secret.
Result<Bignum> exp_mod(const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus) {
  std::unique_ptr<BN_CTX, BnCtxFree> context(BN_CTX_secure_new());
  Bignum result(BN_new());
  // Montgomery exponentiation needs an odd, nonzero modulus, so an even modulus such as 10 returns
  // an error instead of a result.
  if (!context || !result || BN_is_zero(modulus) || !BN_is_odd(modulus) ||
      !BN_mod_exp_mont_consttime(result.get(), base, exponent, modulus, context.get(), nullptr)) {
    return fail(crypto_failure("modular exponentiation failed"));
  }
  return result;
}

Bignum from_big_endian(std::span<const std::uint8_t> bytes) {
  return Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

const BIGNUM* group_prime() {
  // Built once and kept for the life of the process.
  static const BIGNUM* prime = BN_get_rfc2409_prime_768(nullptr);
  return prime;
}

}  // namespace

Result<DhKeyPair> DhKeyPair::generate() {
  std::uint8_t random[kDhPrivateExponentSize];
  if (RAND_priv_bytes(random, sizeof random) != 1) {
    return fail(crypto_failure("random generator failed"));
  }
  auto pair = from_private_bytes(random);
  // The random bytes are wiped after they have been read into the exponent, whether or not the
  // pair was built.
  OPENSSL_cleanse(random, sizeof random);
  return pair;
}

Result<DhKeyPair> DhKeyPair::from_private_bytes(std::span<const std::uint8_t> little_endian) {
  // Byte 0 is the least significant, so {0x02, 0x01} is 0x0102.
  Bignum exponent(BN_lebin2bn(little_endian.data(), static_cast<int>(little_endian.size()), nullptr));
  Bignum generator(BN_new());
  // The generator is 2; a null prime from group_prime() also ends up here as a failure.
  if (!exponent || !generator || !group_prime() || !BN_set_word(generator.get(), 2)) {
    return fail(crypto_failure("key generation failed"));
  }
  // Marks the secret exponent for OpenSSL's constant-time code paths.
  BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
  auto public_value = QS_TRY(exp_mod(generator.get(), exponent.get(), group_prime()));
  return DhKeyPair(std::move(exponent), minimal_big_endian(public_value.get()));
}

Result<std::vector<std::uint8_t>> DhKeyPair::shared_secret(std::span<const std::uint8_t> peer_public_value) const {
  Bignum peer = from_big_endian(peer_public_value);
  if (!peer) return fail(crypto_failure("shared secret failed"));
  auto secret = QS_TRY(exp_mod(peer.get(), private_exponent_.get(), group_prime()));
  return minimal_big_endian(secret.get());
}

Result<std::vector<std::uint8_t>> mod_pow(std::span<const std::uint8_t> base,
                                          std::span<const std::uint8_t> exponent,
                                          std::span<const std::uint8_t> modulus) {
  Bignum base_number = from_big_endian(base);
  Bignum exponent_number = from_big_endian(exponent);
  Bignum modulus_number = from_big_endian(modulus);
  if (!base_number || !exponent_number || !modulus_number) return fail(crypto_failure("mod_pow failed"));
  // The spans are read big-endian, so base {2}, exponent {10} and modulus 1001 give 1024 mod 1001
  // = 23, returned as {0x17}.
  auto result = QS_TRY(exp_mod(base_number.get(), exponent_number.get(), modulus_number.get()));
  return minimal_big_endian(result.get());
}

}  // namespace qs
