/*
 * Checks interleave_planes across 1 to 3 channels, lengths from 0 to 1024 frames, start offsets of
 * 0 to 3 floats from a 16-byte boundary, and both store paths. Each sample must be the plane value
 * unchanged, and every float outside the written range must still hold the -1 fill.
 */
#include "src/dsp/plane_interleave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace qa::testing {
namespace {

// Every channel count, length and target alignment, with the cache bypassed
// or not, gives the plain interleaving; nothing around the target is touched.
TEST(PlaneInterleave, FramesComeOutInterleavedUnchanged) {
  for (int channels : {1, 2, 3}) {
    for (int64_t frames : {0, 1, 3, 4, 7, 8, 9, 33, 1024}) {
      // With the target aligned to 16 bytes, an offset of k floats puts the output 4k bytes past a
      // boundary. This reaches the unaligned lead-in of the streaming paths.
      for (int offset : {0, 1, 2, 3}) {  // floats from a 16-byte boundary
        for (bool bypass : {false, true}) {
          SCOPED_TRACE(::testing::Message() << channels << " channels, " << frames << " frames, offset " << offset
                                            << (bypass ? ", bypassing" : ""));
          std::vector<std::vector<float>> planes(static_cast<size_t>(channels));
          std::vector<const float*> pointers;
          for (int c = 0; c < channels; ++c) {
            auto& plane = planes[static_cast<size_t>(c)];
            for (int64_t i = 0; i < frames; ++i) plane.push_back(static_cast<float>(c * 10000 + i));
            pointers.push_back(plane.data());
          }
          // Room for 3 x 1024 samples plus guard floats, enough for the largest case at offset 3.
          alignas(16) static float target[4 + 3 * 1024 + 4];
          // Refilled on every pass, so writes left over from an earlier case cannot hide a stray
          // write in this one.
          std::fill(std::begin(target), std::end(target), -1.0f);
          interleave_planes(pointers.data(), channels, frames, target + offset, bypass);
          finish_bypassing_stores();
          const int64_t samples = frames * channels;
          for (int64_t s = 0; s < static_cast<int64_t>(std::size(target)); ++s) {
            const int64_t at = s - offset;
            const float expected =
                at >= 0 && at < samples ? static_cast<float>(at % channels * 10000 + at / channels) : -1.0f;
            ASSERT_EQ(target[s], expected) << "float " << s;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qa::testing
