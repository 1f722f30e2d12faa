/*
 * Table-driven check of SeekFrom::target. Each case gives a seek, the current position and the
 * size, and the expected absolute position, or nullopt when the result would fall below zero or
 * past the uint64 range.
 */
#include "base/seek_from.h"

#include <gtest/gtest.h>

#include <limits>

namespace qs {
namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

struct TargetCase {
  SeekFrom seek;
  std::uint64_t current;
  std::uint64_t size;
  std::optional<std::uint64_t> target;
};

// end(-11) on size 10 would land at -1, and current(1) at kMax would pass 2^64 - 1, so both expect
// nullopt. end(3) lands past the end at 13 and is allowed. current(kMin) at kMax moves back by
// 2^63.
const TargetCase kTargetCases[] = {
    {SeekFrom::start(7), 3, 5, 7},
    {SeekFrom::end(-2), 0, 10, 8},
    {SeekFrom::end(3), 0, 10, 13},
    {SeekFrom::end(-11), 0, 10, std::nullopt},
    {SeekFrom::current(-3), 3, 10, 0},
    {SeekFrom::current(-4), 3, 10, std::nullopt},
    {SeekFrom::current(kMin), kMax, 0, kMax - (std::uint64_t{1} << 63)},
    {SeekFrom::current(1), kMax, 0, std::nullopt},
};

TEST(SeekFrom, NamesItsTarget) {
  for (const TargetCase& c : kTargetCases) {
    EXPECT_EQ(c.seek.target(c.current, c.size), c.target)
        << static_cast<int>(c.seek.origin) << " " << c.seek.offset << " at " << c.current;
  }
}

}  // namespace
}  // namespace qs
