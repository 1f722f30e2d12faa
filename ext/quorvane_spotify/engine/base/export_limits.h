// How the exports turn the host's numbers into what travels to the engine.
#pragma once

#include <cstdint>

namespace qs {

struct QueryLimit {
  uint64_t default_rows;
  uint64_t maximum_rows;
};

inline constexpr QueryLimit kSearchLimit{30, 100};
inline constexpr QueryLimit kSearchTypedLimit{20, 50};
inline constexpr QueryLimit kLibraryLimit{10000, 10000};
inline constexpr QueryLimit kPlaylistsLimit{100, 500};
inline constexpr QueryLimit kPlaylistTracksLimit{10000, 10000};
inline constexpr QueryLimit kTrackRadioLimit{50, 200};
inline constexpr QueryLimit kShowLimit{10000, 10000};
inline constexpr QueryLimit kArtistLimit{50, 200};
inline constexpr QueryLimit kAlbumLimit{10000, 10000};

// 0 or less selects the default, at or above the maximum the maximum.
uint64_t clamp_limit(int64_t requested, QueryLimit limit);

// A start position in ms, clamped to 0 .. 4294967295.
uint32_t clamp_start_ms(int64_t start_ms);

}  // namespace qs
