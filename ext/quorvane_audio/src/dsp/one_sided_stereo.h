// Turns a stereo microphone that delivers sound on one side only into a
// signal on both sides. The decision is taken on the first block that shows
// one loud side and one silent side (or two loud sides) and then holds.
#pragma once

#include <cstdint>

namespace qa {

enum class StereoSides : int { kUndecided = 0, kBoth = 1, kLeftOnly = 2, kRightOnly = 3 };

// Blocks are processed at most this many frames at a time.
inline constexpr int kStereoRepairBlockFrames = 1024;

// Repairs one block of at most kStereoRepairBlockFrames interleaved stereo
// frames from `in` into `out` and returns the detection state afterwards.
StereoSides repair_one_sided_block(StereoSides state, const float* in, float* out, int frames);

}  // namespace qa
