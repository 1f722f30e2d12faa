#include "engine/base/sample_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace qs {
namespace {

// Appends and takes in uneven slices so the ring wraps and grows while wrapped;
// every sample must come out once, in order.
TEST(SampleRing, KeepsOrderAcrossWrapAndGrowth) {
  SampleRing ring;
  float next_in = 0, next_out = 0;
  const size_t appends[] = {3, 5, 1, 8, 2, 13, 7, 40, 1};
  const size_t takes[] = {2, 4, 6, 1, 9, 3, 20, 5, 0};
  for (size_t step = 0; step < std::size(appends); ++step) {
    std::vector<float> in(appends[step]);
    for (float& sample : in) sample = next_in++;
    ring.append(in);
    std::vector<float> out(std::min(takes[step], ring.size()));
    ring.take(out);
    for (float sample : out) ASSERT_EQ(sample, next_out++);
  }
  std::vector<float> rest(ring.size());
  ring.take(rest);
  for (float sample : rest) ASSERT_EQ(sample, next_out++);
  EXPECT_EQ(next_out, next_in);
  EXPECT_TRUE(ring.empty());
}

TEST(SampleRing, ClearEmpties) {
  SampleRing ring;
  const float samples[] = {1, 2, 3};
  ring.append(samples);
  ring.clear();
  EXPECT_EQ(ring.size(), 0u);
  ring.append(samples);
  float out[3];
  ring.take(out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 3);
}

}  // namespace
}  // namespace qs
