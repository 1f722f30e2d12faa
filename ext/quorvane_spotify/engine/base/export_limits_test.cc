/*
 * Checks both clamps against a table of limits and at the ends of int64_t: the default for zero
 * and below, the maximum at and above it, and any value in between kept as is.
 */
#include "engine/base/export_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qs {
namespace {

struct LimitCase {
  QueryLimit limit;
  int64_t requested;
  uint64_t expected;
};

// Each row names its limit, the request and the answer. 200 against kArtistLimit shows the maximum
// itself is returned. The extremes of int64_t show that neither end goes wrong through the cast.
const LimitCase kLimitCases[] = {
    {kSearchLimit, 0, 30},         {kSearchLimit, -1, 30},        {kSearchLimit, 1, 1},
    {kSearchLimit, 150, 100},      {kSearchLimit, 1000, 100},     {kSearchTypedLimit, 0, 20},
    {kSearchTypedLimit, 51, 50},   {kLibraryLimit, 5000, 5000},   {kLibraryLimit, 20000, 10000},
    {kLibraryLimit, 0, 10000},     {kPlaylistsLimit, -1, 100},    {kPlaylistsLimit, 499, 499},
    {kArtistLimit, 199, 199},      {kArtistLimit, 200, 200},      {kTrackRadioLimit, 0, 50},
    {kAlbumLimit, std::numeric_limits<int64_t>::max(), 10000},
    {kShowLimit, std::numeric_limits<int64_t>::min(), 10000},
};

TEST(ClampLimit, DefaultBelowOneMaximumAtOrAbove) {
  for (const auto& c : kLimitCases) {
    // Tags a failure with its request, because the loop runs every row inside one test.
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(clamp_limit(c.requested, c.limit), c.expected);
  }
}

TEST(ClampStartMs, IntoUnsigned32BitRange) {
  EXPECT_EQ(clamp_start_ms(-5), 0u);
  EXPECT_EQ(clamp_start_ms(0), 0u);
  EXPECT_EQ(clamp_start_ms(219606), 219606u);
  EXPECT_EQ(clamp_start_ms(4294967295), 4294967295u);
  EXPECT_EQ(clamp_start_ms(5000000000), 4294967295u);
  EXPECT_EQ(clamp_start_ms(std::numeric_limits<int64_t>::min()), 0u);
}

}  // namespace
}  // namespace qs
