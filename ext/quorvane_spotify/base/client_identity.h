// How the library presents itself to the service: fixed version numbers and
// texts, in one place.
#pragma once

#include <cstdint>
#include <string_view>

namespace qs {

struct ClientIdentity {
  // Handshake field client_version and the User-Agent.
  static constexpr std::uint64_t kClientVersionNumber = 124200290;
  // User-Agent platform word.
  static constexpr std::string_view kPlatformWord = "Win32";
  // Chooses the session configuration's client identifier.
  static constexpr std::string_view kOsName = "windows";
  static constexpr std::string_view kBuildHash = "024b167";
  static constexpr std::string_view kBuildId = "LMBYAxoG";
  static constexpr std::string_view kPackageVersion = "0.8.0";
  // "brackmoor-" + build hash: the User-Agent's version text.
  static constexpr std::string_view kVersionText = "brackmoor-024b167";
  // "brackmoor-{build hash}-{build id}": the login request's system text.
  static constexpr std::string_view kSystemText = "brackmoor-024b167-LMBYAxoG";
  // The client-token request's app_version.
  static constexpr std::string_view kClientTokenVersionText = "1.2.52.442";
  // "brackmoor " + package version: the login request's client version text.
  static constexpr std::string_view kClientVersionText = "brackmoor 0.8.0";
};

}  // namespace qs
