/*
 * Builds a session's starting configuration: a fresh random device id, a client identifier chosen
 * by exact operating-system name, and a temporary directory from the system, with /tmp when that
 * lookup fails.
 */
#include "base/session_config.h"

#include <array>

#include <openssl/rand.h>

#include "base/base16.h"
#include "base/client_identity.h"
#include "base/fatal.h"

namespace qs {

std::string random_device_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    fatal("the system random source failed; no device id can be made");
  }
  // The high nibble of byte 6 becomes 4 and the top two bits of byte 8 become 10. In the text this
  // puts '4' at index 14 and one of 8, 9, a or b at index 19.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string hex = base16_encode(bytes);
  // The 32 hex characters are split 8-4-4-4-12 around four hyphens.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

SessionConfig SessionConfig::for_os(std::string_view os_name) {
  SessionConfig config;
  config.device_id = random_device_id();
  if (os_name == "ios") {
    config.client_id = kIosClientId;
  } else if (os_name == "android") {
    config.client_id = kAndroidClientId;
  } else {
    config.client_id = kDesktopClientId;
  }
  std::error_code error;
  config.temp_dir = std::filesystem::temp_directory_path(error);
  // The error_code overload reports failure instead of throwing, so a failed lookup leaves /tmp
  // rather than an empty path.
  if (error) config.temp_dir = "/tmp";
  return config;
}

SessionConfig SessionConfig::default_config() { return for_os(ClientIdentity::kOsName); }

}  // namespace qs
