/*
 * Single-threaded checks of FloatRing: it holds exactly its capacity with no spare slot, keeps
 * frame order and channel interleaving across wraps, empties on reset, and create refuses sizes it
 * cannot hold.
 */
#include "src/core/ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace qa::testing {
namespace {

TEST(FloatRing, HoldsExactlyItsCapacity) {
  auto ring = FloatRing::create(100, 2);
  ASSERT_TRUE(ring);
  std::vector<float> data(2 * 120, 1.0f);
  EXPECT_EQ(ring->write(data.data(), 120), 100);
  EXPECT_EQ(ring->available(), 100);
  EXPECT_EQ(ring->space(), 0);
  EXPECT_EQ(ring->write(data.data(), 1), 0);
  std::vector<float> out(2 * 100);
  EXPECT_EQ(ring->read(out.data(), 1000), 100);
  EXPECT_EQ(ring->available(), 0);
  EXPECT_EQ(ring->space(), 100);
}

TEST(FloatRing, KeepsOrderAcrossManyWraps) {
  auto ring = FloatRing::create(7, 3);
  ASSERT_TRUE(ring);
  float next_written = 0, next_read = 0;
  const int64_t sizes[] = {1, 5, 7, 3, 2, 6, 4};
  for (int round = 0; round < 200; ++round) {
    int64_t n = sizes[round % 7];
    std::vector<float> in(static_cast<size_t>(n * 3));
    for (int64_t f = 0; f < n; ++f) {
      // Each sample encodes its frame number plus its channel times 0.25, so a misplaced frame or
      // channel shows up as a wrong value.
      for (int c = 0; c < 3; ++c) in[static_cast<size_t>(f * 3 + c)] = next_written + f + c * 0.25f;
    }
    int64_t written = ring->write(in.data(), n);
    next_written += static_cast<float>(written);
    std::vector<float> out(static_cast<size_t>(7 * 3));
    // The read size is taken three steps further along the table than the write size, so the ring
    // fills, drains and wraps at varied offsets over the 200 rounds.
    int64_t got = ring->read(out.data(), sizes[(round + 3) % 7]);
    for (int64_t f = 0; f < got; ++f) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out[static_cast<size_t>(f * 3 + c)], next_read + f + c * 0.25f);
    }
    next_read += static_cast<float>(got);
    // The float counters stay exact, since they grow by at most 7 frames a round over 200 rounds.
    ASSERT_EQ(ring->available(), static_cast<int64_t>(next_written - next_read));
  }
}

TEST(FloatRing, ResetDropsWhatWasWritten) {
  auto ring = FloatRing::create(8, 1);
  std::vector<float> data(5, 2.0f);
  ring->write(data.data(), 5);
  ring->reset();
  EXPECT_EQ(ring->available(), 0);
  EXPECT_EQ(ring->space(), 8);
  EXPECT_EQ(ring->write(data.data(), 5), 5);
  std::vector<float> out(8);
  EXPECT_EQ(ring->read(out.data(), 8), 5);
}

TEST(FloatRing, RefusesSizesItCannotHold) {
  EXPECT_FALSE(FloatRing::create(0, 2));
  EXPECT_FALSE(FloatRing::create(-5, 2));
  // 2^40 frames of 8 floats is far above kMaxBytes, which is 2^31 bytes.
  EXPECT_FALSE(FloatRing::create(int64_t{1} << 40, 8));
  EXPECT_FALSE(FloatRing::create(INT64_MAX, 8));  // the byte count would overflow
}

}  // namespace
}  // namespace qa::testing
