// The operating-system version texts the library reports, read anew from the
// registry on every call (nothing is cached; nothing here fails or logs).
#pragma once

#include <optional>
#include <string>

#include "base/platform/platform.h"

namespace qs {

class PlatformInfo {
 public:
  explicit PlatformInfo(platform::Registry& registry = platform::system_registry())
      : registry_(registry) {}

  // "CurrentBuildNumber" decoded from UTF-16 (unpaired surrogates become
  // U+FFFD, trailing NULs dropped), or absent.
  std::optional<std::string> os_build_number() const;
  // The build number read as an unsigned 32-bit decimal ('+' allowed) is at
  // least 22000.
  bool is_build_at_least_22000() const;
  // "<major> (<build number>)": major 11 from build 22000 on, else
  // "CurrentMajorVersionNumber" (0 when unreadable). "0 ()" with no registry.
  std::string os_version() const;

 private:
  platform::Registry& registry_;
};

// UTF-16LE bytes to UTF-8: an odd last byte is ignored, an unpaired surrogate
// becomes U+FFFD.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);

}  // namespace qs
