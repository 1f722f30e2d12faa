/*
 * Converts interleaved float frames between rates by linear interpolation, keeping the read
 * position as a whole frame index plus an exact fraction over a rational denominator. setup,
 * set_rates and set_ratio fix the step taken per output, and set_step rescales the phase and fills
 * a weight table when the denominator is small enough. process copies runs unchanged at ratio 1,
 * then makes the outputs that still reach into the two kept frames at positions -2 and -1, then
 * passes the rest to mono, stereo or general loops. It then consumes the input no later output
 * needs, keeps its last two frames as history and shifts the position onto the next call's input.
 * required_input tells a caller how much input a given number of outputs needs.
 */
#include "linear_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace qa {
namespace {

// The fraction is below 2^32, so the signed conversion (cheaper than the
// unsigned one) is exact.
float fraction_weight(uint64_t fraction, double inverse_denominator) {
  return static_cast<float>(static_cast<double>(static_cast<int64_t>(fraction)) * inverse_denominator);
}

}  // namespace

// reset zeroes the phase, and denominator_ is set to 1 so the phase rescale in set_step divides by
// 1 and not by a value left from before.
bool LinearResampler::setup(int channels, int64_t input_rate, int64_t output_rate) {
  if (channels < 1 || channels > kMaxChannels) return false;
  channels_ = channels;
  reset();
  denominator_ = 1;
  return set_rates(input_rate, output_rate);
}

bool LinearResampler::set_rates(int64_t input_rate, int64_t output_rate) {
  if (input_rate <= 0 || output_rate <= 0 || input_rate > (int64_t{1} << 31) ||
      output_rate > (int64_t{1} << 31)) {
    return false;
  }
  // For 44100 to 48000 the divisor is 300, so the denominator is 160 and the step 147: each output
  // moves 147/160 of an input frame (whole 0, fraction 147).
  int64_t divisor = std::gcd(input_rate, output_rate);
  set_step(static_cast<uint64_t>(output_rate / divisor), static_cast<uint64_t>(input_rate / divisor));
  return true;
}

bool LinearResampler::set_ratio(double input_per_output) {
  // The fixed denominator is 2^32, so 1.5 becomes the step 6442450944: whole 1, fraction 2^31. A
  // step that rounds to 0 is raised to 1.
  if (!std::isfinite(input_per_output) || input_per_output < 1e-6 || input_per_output > 1e6) return false;
  constexpr uint64_t kDenominator = uint64_t{1} << 32;
  auto step = static_cast<uint64_t>(std::llround(input_per_output * static_cast<double>(kDenominator)));
  set_step(kDenominator, std::max<uint64_t>(step, 1));
  return true;
}

void LinearResampler::set_step(uint64_t denominator, uint64_t step) {
  // Carry the phase over to the new unit.
  position_fraction_ = static_cast<uint64_t>(static_cast<unsigned __int128>(position_fraction_) * denominator /
                                             denominator_);
  denominator_ = denominator;
  inverse_denominator_ = 1.0 / static_cast<double>(denominator);
  step_whole_ = static_cast<int64_t>(step / denominator);
  step_fraction_ = step % denominator;
  // The table is rebuilt only when a small denominator changes. For larger ones it keeps its old
  // contents, and process uses it only while table_denominator_ equals denominator_.
  if (denominator <= kMaxWeightTable && denominator != table_denominator_) {
    for (uint64_t f = 0; f < denominator; ++f) weights_[f] = fraction_weight(f, inverse_denominator_);
    table_denominator_ = denominator;
  }
}

void LinearResampler::reset() {
  position_whole_ = 0;
  position_fraction_ = 0;
  std::memset(history_, 0, sizeof history_);
}

// Adds n-1 steps to the current position to find the last output's position, and needs that frame
// plus the next one when the position lies between frames. From position 0 with step 147/160, two
// outputs end at 0 + 147/160 and need 2 frames. The count is relative to the next input, so it is
// 0 when the kept frames already cover it.
int64_t LinearResampler::required_input(int64_t output_frames) const {
  if (output_frames <= 0) return 0;
  auto steps = static_cast<unsigned __int128>(output_frames - 1);
  unsigned __int128 fraction = position_fraction_ + steps * step_fraction_;
  auto whole = static_cast<__int128>(position_whole_) + static_cast<__int128>(steps) * step_whole_ +
               static_cast<__int128>(fraction / denominator_);
  bool between_frames = fraction % denominator_ != 0;
  __int128 needed = whole + (between_frames ? 2 : 1);
  return needed <= 0 ? 0 : static_cast<int64_t>(needed);
}

namespace {

// Where the next output lies, in input frames plus a fraction of denominator.
struct Position {
  int64_t whole;
  uint64_t fraction;
};

struct Step {
  int64_t whole;
  uint64_t fraction;
  uint64_t denominator;
  double inverse_denominator;
  const float* weights;  // one per fraction, or null

  // Both fractions are below the denominator, so their sum is below twice that and one subtraction
  // carries it.
  void advance(Position& position) const {
    position.fraction += fraction;
    if (position.fraction >= denominator) {
      position.fraction -= denominator;
      position.whole += 1;
    }
    position.whole += whole;
  }
  // Checks for a table at run time and serves the history loop; the template form below resolves
  // the choice at compile time for the inner loops.
  float weight(uint64_t position_fraction) const {
    return weights != nullptr ? weights[position_fraction] : fraction_weight(position_fraction, inverse_denominator);
  }
  template <bool kTable>
  float weight(uint64_t position_fraction) const {
    if constexpr (kTable) return weights[position_fraction];
    return fraction_weight(position_fraction, inverse_denominator);
  }
};

#if defined(__SSE2__) || defined(_M_X64)
#define QA_STEREO_PAIRS 1

// Two stereo frames of 8 bytes each go into one register, the first in the low lanes.
__m128 load_two_frames(const float* first, const float* second) {
  const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
  const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second));
  return _mm_castsi128_ps(_mm_unpacklo_epi64(low, high));
}

// Stereo outputs two at a time, each lane computed as the scalar loop does
// it; stops before an output on a whole frame or one that needs input not
// given. Returns the outputs written.
template <bool kTable>
int64_t interpolate_stereo_pairs(const float* input, int64_t input_frames, const Step& step, Position& position,
                                 float* output, int64_t max_output) {
  int64_t produced = 0;
  for (; produced + 2 <= max_output; produced += 2) {
    Position second = position;
    step.advance(second);
    // Whole-frame positions are left to the scalar path. The second output lies at or after the
    // first, so checking that its next frame exists covers both.
    if (position.fraction == 0 || second.fraction == 0 || second.whole + 1 >= input_frames) break;
    const float* a0 = input + 2 * position.whole;
    const float* a1 = input + 2 * second.whole;
    const __m128 a = load_two_frames(a0, a1);
    const __m128 b = load_two_frames(a0 + 2, a1 + 2);
    const float t0 = step.weight<kTable>(position.fraction);
    const float t1 = step.weight<kTable>(second.fraction);
    // _mm_set_ps lists lanes from high to low, so t0 weights the first output's two channels.
    const __m128 t = _mm_set_ps(t1, t1, t0, t0);
    _mm_storeu_ps(output + 2 * produced, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)));
    position = second;
    step.advance(position);
  }
  return produced;
}
#endif

// The outputs from a position at or after the first input frame, with the
// channel count fixed for mono and stereo (0: `channels` of them).
template <int kChannels, bool kTable>
int64_t interpolate(const float* input, int64_t input_frames, int channels, const Step& step, Position& position,
                    float* output, int64_t max_output) {
  const int c = kChannels > 0 ? kChannels : channels;
  int64_t produced = 0;
  for (; produced < max_output; ++produced, output += c) {
#ifdef QA_STEREO_PAIRS
    // The pairs run until an output they skip, which the scalar step below makes before the pairs
    // resume.
    if constexpr (kChannels == 2) {
      const int64_t pairs = interpolate_stereo_pairs<kTable>(input, input_frames, step, position, output,
                                                             max_output - produced);
      produced += pairs;
      output += 2 * pairs;
      if (produced == max_output) break;
    }
#endif
    const int64_t index = position.whole;
    // A whole-frame position needs only frame `index`; a fractional one also needs `index + 1`.
    if (position.fraction == 0 ? index >= input_frames : index + 1 >= input_frames) break;
    const float* a = input + index * c;
    if (position.fraction == 0) {
      for (int ch = 0; ch < c; ++ch) output[ch] = a[ch];
    } else {
      const float t = step.weight<kTable>(position.fraction);
      for (int ch = 0; ch < c; ++ch) output[ch] = a[ch] + (a[c + ch] - a[ch]) * t;
    }
    step.advance(position);
  }
  return produced;
}

template <bool kTable>
int64_t interpolate_any(const float* input, int64_t input_frames, int channels, const Step& step, Position& position,
                        float* output, int64_t max_output) {
  switch (channels) {
    case 1: return interpolate<1, kTable>(input, input_frames, channels, step, position, output, max_output);
    case 2: return interpolate<2, kTable>(input, input_frames, channels, step, position, output, max_output);
    default: return interpolate<0, kTable>(input, input_frames, channels, step, position, output, max_output);
  }
}

}  // namespace

LinearResampler::Progress LinearResampler::process(const float* input, int64_t input_frames, float* output,
                                                   int64_t max_output) {
  const int c = channels_;
  // Index -2 maps to history_[0] and -1 to history_[1]; any other index reads the input.
  auto frame = [&](int64_t index) -> const float* {
    return index < 0 ? history_[index + 2] : input + index * c;
  };
  Progress progress;
  // At ratio 1 on a whole frame, runs of input frames are copied as they are.
  const bool pass_through = step_whole_ == 1 && step_fraction_ == 0 && position_fraction_ == 0;
  // Kept frames are copied one at a time first, then the input follows in a single run.
  while (pass_through && position_whole_ < 0 && position_whole_ < input_frames && progress.produced < max_output) {
    std::memcpy(output + progress.produced * c, frame(position_whole_), sizeof(float) * static_cast<size_t>(c));
    ++position_whole_;
    ++progress.produced;
  }
  if (pass_through && position_whole_ >= 0) {
    int64_t run = std::min(input_frames - position_whole_, max_output - progress.produced);
    if (run > 0) {
      std::memcpy(output + progress.produced * c, input + position_whole_ * c,
                  sizeof(float) * static_cast<size_t>(run * c));
      position_whole_ += run;
      progress.produced += run;
    }
  }
  // Outputs that still read the kept frames, then those that read only the input.
  const float* weights = table_denominator_ == denominator_ ? weights_ : nullptr;
  const Step step{step_whole_, step_fraction_, denominator_, inverse_denominator_, weights};
  Position position{position_whole_, position_fraction_};
  // Frames are looked up one by one here because a and b may straddle the history and the input:
  // at index -1, a is history_[1] and b is input frame 0.
  while (position.whole < 0 && progress.produced < max_output) {
    const int64_t index = position.whole;
    if (position.fraction == 0 ? index >= input_frames : index + 1 >= input_frames) break;
    float* out = output + progress.produced * c;
    const float* a = frame(index);
    if (position.fraction == 0) {
      std::memcpy(out, a, sizeof(float) * static_cast<size_t>(c));
    } else {
      const float* b = frame(index + 1);
      const float t = step.weight(position.fraction);
      for (int ch = 0; ch < c; ++ch) out[ch] = a[ch] + (b[ch] - a[ch]) * t;
    }
    step.advance(position);
    ++progress.produced;
  }
  if (position.whole >= 0) {
    float* out = output + progress.produced * c;
    const int64_t room = max_output - progress.produced;
    progress.produced += weights != nullptr ? interpolate_any<true>(input, input_frames, c, step, position, out, room)
                                            : interpolate_any<false>(input, input_frames, c, step, position, out, room);
  }
  position_whole_ = position.whole;
  position_fraction_ = position.fraction;
  // Take every input frame that no later output needs beyond the two kept.
  int64_t consumed = std::clamp<int64_t>(position_whole_ + 2, 0, input_frames);
  float kept[2][kMaxChannels];
  // Copied through `kept` because when fewer than two frames are consumed, frame() reads from
  // history_ itself (consumed 1 reads history_[1] and input frame 0), and writing history_
  // directly would overwrite a frame before it is read.
  for (int k = 0; k < 2; ++k) std::memcpy(kept[k], frame(consumed - 2 + k), sizeof(float) * static_cast<size_t>(c));
  std::memcpy(history_, kept, sizeof kept);
  position_whole_ -= consumed;
  progress.consumed = consumed;
  return progress;
}

}  // namespace qa
