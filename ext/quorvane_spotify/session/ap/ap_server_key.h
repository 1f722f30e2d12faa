// The access point's RSA key that signs its Diffie-Hellman values.
//
// The 2048-bit modulus is a build setting (the CMake cache variable
// QUORVANE_SPOTIFY_AP_SERVER_KEY_FILE names a file holding its 256 bytes,
// big-endian); the public exponent is 65537. Built without it, the key is
// empty and every handshake fails closed with "server key verification
// failed": the check is never skipped. Nothing at run time can replace it;
// the handshake takes the trusted modulus as an internal parameter only so
// that tests can pass a key of their own.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace qs {

inline constexpr std::size_t kApServerKeyModulusSize = 256;

// The built-in modulus, or an empty span when the build did not supply one.
std::span<const std::uint8_t> built_in_ap_server_key();

// RSASSA-PKCS1-v1_5 with SHA-1 of `signature` over `server_public_value`
// under the key (modulus, 65537). Fails with an invalid-data I/O error "server
// key verification failed" when the signature does not verify or the key
// cannot be built (an empty or malformed modulus included).
Result<void> verify_server_signature(std::span<const std::uint8_t> server_public_value,
                                     std::span<const std::uint8_t> signature,
                                     std::span<const std::uint8_t> modulus);

}  // namespace qs
