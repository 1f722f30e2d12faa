// Key derivation of the access-point handshake (HMAC-SHA1, RFC 2104).
//
//   D = HMAC(secret, acc || 01) || ... || HMAC(secret, acc || 05)   (100 bytes)
//   challenge answer = HMAC(D[0..20), acc)
//   send key = D[20..52), receive key = D[52..84)
// where secret is the minimal-length shared secret and acc every handshake byte
// exactly as sent and received.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include <openssl/crypto.h>

namespace qs {

struct ApSessionKeys {
  std::array<std::uint8_t, 20> challenge_answer{};
  std::array<std::uint8_t, 32> send_key{};
  std::array<std::uint8_t, 32> receive_key{};

  ApSessionKeys() = default;
  ApSessionKeys(const ApSessionKeys&) = default;
  ApSessionKeys& operator=(const ApSessionKeys&) = default;
  ~ApSessionKeys() { OPENSSL_cleanse(this, sizeof *this); }
};

ApSessionKeys derive_session_keys(std::span<const std::uint8_t> shared_secret,
                                  std::span<const std::uint8_t> accumulator);

}  // namespace qs
