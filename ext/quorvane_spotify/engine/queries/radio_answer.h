// The answer of a radio seeded by a track: a JSON document whose member
// "mediaItems" is an array of objects, each naming an item by its "uri".
//
// Threading: a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// The items a radio can use: playlists and tracks, in their order.
struct RadioItem {
  enum class Kind : std::uint8_t { kPlaylist, kTrack };
  Kind kind;
  std::string uri;
  bool operator==(const RadioItem&) const = default;
};

// None when the body is not JSON or has no "mediaItems" array; elements
// without a text "uri", or naming neither a playlist nor a track, are skipped.
std::optional<std::vector<RadioItem>> radio_items(std::string_view body);

}  // namespace qs
