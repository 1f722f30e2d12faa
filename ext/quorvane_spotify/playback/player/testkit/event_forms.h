// The debug forms that the player's events print, for tests to expect:
// "Name(id, <track>)" and "Name(id, <track>, position)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "session/ids/spotify_uri.h"

namespace qs::testkit {

inline std::string event_form(std::string_view name, std::uint64_t id, const SpotifyUri& track) {
  return fmt::format("{}({}, {})", name, id, track.diagnostic());
}

inline std::string event_form(std::string_view name, std::uint64_t id, const SpotifyUri& track,
                              std::uint32_t position_ms) {
  return fmt::format("{}({}, {}, {})", name, id, track.diagnostic(), position_ms);
}

}  // namespace qs::testkit
