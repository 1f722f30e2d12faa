// The client's Diffie-Hellman key pair of the access-point handshake: the
// 768-bit MODP group of RFC 2409 (First Oakley Default Group), generator 2.
//
// Numbers cross the wire as minimal big-endian bytes: leading zero bytes are
// dropped and the value 0 is one zero byte.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <openssl/bn.h>

#include "base/error.h"

namespace qs {

// An owned OpenSSL number, wiped when freed.
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

class DhKeyPair {
 public:
  // A new pair: the private exponent is 95 bytes from the CSPRNG read as a
  // little-endian number, the public value 2^x mod p.
  static Result<DhKeyPair> generate();
  // The same from given private-exponent bytes (little-endian), for tests.
  static Result<DhKeyPair> from_private_bytes(std::span<const std::uint8_t> little_endian);

  const std::vector<std::uint8_t>& public_value() const { return public_value_; }
  // (peer value)^x mod p. The peer's value is not checked.
  Result<std::vector<std::uint8_t>> shared_secret(std::span<const std::uint8_t> peer_public_value) const;

 private:
  DhKeyPair(Bignum private_exponent, std::vector<std::uint8_t> public_value)
      : private_exponent_(std::move(private_exponent)), public_value_(std::move(public_value)) {}

  Bignum private_exponent_;
  std::vector<std::uint8_t> public_value_;
};

inline constexpr std::size_t kDhPrivateExponentSize = 95;

// base^exponent mod modulus on minimal big-endian byte strings, constant time
// in the exponent.
Result<std::vector<std::uint8_t>> mod_pow(std::span<const std::uint8_t> base,
                                          std::span<const std::uint8_t> exponent,
                                          std::span<const std::uint8_t> modulus);

}  // namespace qs
