/*
 * Makes stereo input that carries sound on one side only audible on both sides. The caller keeps
 * the returned StereoSides and passes it back with the next block, so a decision made on one block
 * holds for the rest of the stream. While undecided, each block's peak levels choose both the new
 * state and how this block is copied.
 */
#include "src/dsp/one_sided_stereo.h"

#include <cmath>
#include <cstring>

namespace qa {
namespace {

constexpr float kLoud = 0.001f;       // a peak at least this high is sound
constexpr float kSilent = 0.00001f;   // a peak at most this high is silence

enum class Copy { kAsIs, kLeft, kRight };

// kLeft and kRight write the chosen side into both samples of each frame; kAsIs copies the frames
// unchanged.
void copy_block(Copy copy, const float* in, float* out, int frames) {
  if (copy == Copy::kAsIs) {
    // With out equal to in nothing needs copying; memmove also allows buffers that overlap.
    if (out != in) std::memmove(out, in, sizeof(float) * 2 * static_cast<size_t>(frames));
    return;
  }
  const int side = copy == Copy::kLeft ? 0 : 1;
  for (int i = 0; i < frames; ++i) {
    float value = in[2 * i + side];
    out[2 * i] = value;
    out[2 * i + 1] = value;
  }
}

}  // namespace

StereoSides repair_one_sided_block(StereoSides state, const float* in, float* out, int frames) {
  Copy copy = Copy::kAsIs;
  switch (state) {
    case StereoSides::kBoth: copy = Copy::kAsIs; break;
    case StereoSides::kLeftOnly: copy = Copy::kLeft; break;
    case StereoSides::kRightOnly: copy = Copy::kRight; break;
    // Only an undecided state measures the block. Once decided, the peaks are no longer looked at.
    case StereoSides::kUndecided: {
      float left_peak = 0.0f, right_peak = 0.0f;
      for (int i = 0; i < frames; ++i) {
        left_peak = std::fmax(left_peak, std::fabs(in[2 * i]));
        right_peak = std::fmax(right_peak, std::fabs(in[2 * i + 1]));
      }
      const bool left_loud = left_peak >= kLoud, right_loud = right_peak >= kLoud;
      const bool left_silent = left_peak <= kSilent, right_silent = right_peak <= kSilent;
      // First rule that applies; the last three leave the state undecided.
      if (left_loud && right_silent) {
        state = StereoSides::kLeftOnly;
        copy = Copy::kLeft;
      } else if (left_silent && right_loud) {
        state = StereoSides::kRightOnly;
        copy = Copy::kRight;
      } else if (left_loud && right_loud) {
        state = StereoSides::kBoth;
        copy = Copy::kAsIs;
      } else if (left_silent && !right_silent) {
        copy = Copy::kRight;
      } else if (!right_silent) {
        copy = Copy::kAsIs;
      } else {
        copy = Copy::kLeft;
      }
      break;
    }
  }
  copy_block(copy, in, out, frames);
  return state;
}

}  // namespace qa
