// The settings a session is created with; a plain value, never changed after
// the session takes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

struct SessionConfig {
  // The service client identifier: 32 lowercase hex characters.
  std::string client_id;
  // A version-4 UUID, lowercase and hyphenated (36 characters), drawn anew
  // for every configuration.
  std::string device_id;
  // HTTP proxy URL for the access point and the HTTP client; not validated here.
  std::optional<std::string> proxy;
  // When set, only access points on this port are used.
  std::optional<std::uint16_t> access_point_port;
  // Where the player creates the temporary files of downloaded audio.
  std::filesystem::path temp_dir;

  // "ios" and "android" (exact, case-sensitive) choose their client
  // identifiers; every other name the desktop one.
  static SessionConfig for_os(std::string_view os_name);
  // for_os(ClientIdentity::kOsName).
  static SessionConfig default_config();
};

inline constexpr std::string_view kDesktopClientId = "d41c9e2f6b03a8157e9d2c4f0a6b3e18";
inline constexpr std::string_view kIosClientId = "0e5f7a19c2d84b36a1f09e8d7c6b5a43";
inline constexpr std::string_view kAndroidClientId = "7b2c4e6f8a0d1e3f5a7c9b1d3e5f7a9c";

// 16 bytes from the system's CSPRNG as a version-4 UUID text. The process
// stops if the random source fails: a device id cannot be made without it.
std::string random_device_id();

}  // namespace qs
