#include "src/dsp/linear_resampler.h"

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
  int64_t divisor = std::gcd(input_rate, output_rate);
  set_step(static_cast<uint64_t>(output_rate / divisor), static_cast<uint64_t>(input_rate / divisor));
  return true;
}

bool LinearResampler::set_ratio(double input_per_output) {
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

  void advance(Position& position) const {
    position.fraction += fraction;
    if (position.fraction >= denominator) {
      position.fraction -= denominator;
      position.whole += 1;
    }
    position.whole += whole;
  }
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

__m128 load_two_frames(const float* first, const float* second) {
  const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
  const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second));
  return _mm_castsi128_ps(_mm_unpacklo_epi64(low, high));
}
#endif

// Where output frames go: written as they are.
struct FrameWriter {
  float* output;
  int channels;

  void put(int64_t k, const float* frame) const {
    std::memcpy(output + k * channels, frame, sizeof(float) * static_cast<size_t>(channels));
  }
  void put_run(int64_t k, const float* frames, int64_t count) const {
    std::memcpy(output + k * channels, frames, sizeof(float) * static_cast<size_t>(count * channels));
  }
#ifdef QA_STEREO_PAIRS
  void put_pair(int64_t k, __m128 frames) const { _mm_storeu_ps(output + 2 * k, frames); }
#endif
};

// Adds whole runs of kRun mono or stereo frames, times the gains, to a
// stereo buffer; returns the frames done. One loop over a count that is a
// known multiple of the vector width (at -O2 GCC vectorises no other),
// through pointers that alias nothing: GCC makes the same vector code of it
// at -O2 and -O3. (Runs copied through local arrays, as these once were, go
// through the stack at -O3.)
int64_t add_runs_to_stereo(const float* __restrict frames, int64_t count, int channels, float left_gain,
                           float right_gain, float* __restrict stereo) {
  constexpr int64_t kRun = 8;
  const int64_t frames_done = count / kRun * kRun;
  if (channels == 2) {
    for (int64_t k = 0; k < frames_done; ++k) {
      stereo[2 * k] += frames[2 * k] * left_gain;
      stereo[2 * k + 1] += frames[2 * k + 1] * right_gain;
    }
  } else {
    for (int64_t k = 0; k < frames_done; ++k) {
      stereo[2 * k] += frames[k] * left_gain;
      stereo[2 * k + 1] += frames[k] * right_gain;
    }
  }
  return frames_done;
}

// Where output frames go: added, times the gains, to a stereo buffer (mono
// to both sides). Every sample gets the one multiply and add it would get
// from a separate pass over written frames.
template <int kChannels>
struct StereoAdder {
  float* stereo;
  float left_gain;
  float right_gain;

  void put(int64_t k, const float* frame) const {
    stereo[2 * k] += frame[0] * left_gain;
    stereo[2 * k + 1] += frame[kChannels - 1] * right_gain;
  }
  void put_run(int64_t k, const float* frames, int64_t count) const {
    int64_t i = add_runs_to_stereo(frames, count, kChannels, left_gain, right_gain, stereo + 2 * k);
    for (; i < count; ++i) put(k + i, frames + i * kChannels);
  }
#ifdef QA_STEREO_PAIRS
  void put_pair(int64_t k, __m128 frames) const {
    const __m128 gains = _mm_set_ps(right_gain, left_gain, right_gain, left_gain);
    const __m128 sum = _mm_loadu_ps(stereo + 2 * k);
    _mm_storeu_ps(stereo + 2 * k, _mm_add_ps(sum, _mm_mul_ps(frames, gains)));
  }
#endif
};

#ifdef QA_STEREO_PAIRS
// Stereo outputs two at a time, each lane computed as the scalar loop does
// it; stops before an output on a whole frame or one that needs input not
// given. Returns the outputs written.
template <bool kTable, class Sink>
int64_t interpolate_stereo_pairs(const float* input, int64_t input_frames, const Step& step, Position& position,
                                 const Sink& sink, int64_t first, int64_t max_output) {
  int64_t produced = 0;
  for (; produced + 2 <= max_output; produced += 2) {
    Position second = position;
    step.advance(second);
    if (position.fraction == 0 || second.fraction == 0 || second.whole + 1 >= input_frames) break;
    const float* a0 = input + 2 * position.whole;
    const float* a1 = input + 2 * second.whole;
    const __m128 a = load_two_frames(a0, a1);
    const __m128 b = load_two_frames(a0 + 2, a1 + 2);
    const float t0 = step.weight<kTable>(position.fraction);
    const float t1 = step.weight<kTable>(second.fraction);
    const __m128 t = _mm_set_ps(t1, t1, t0, t0);
    sink.put_pair(first + produced, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)));
    position = second;
    step.advance(position);
  }
  return produced;
}
#endif

// The outputs from a position at or after the first input frame, with the
// channel count fixed for mono and stereo (0: `channels` of them), handed to
// the sink from output `first` on.
template <int kChannels, bool kTable, class Sink>
int64_t interpolate(const float* input, int64_t input_frames, int channels, const Step& step, Position& position,
                    const Sink& sink, int64_t first, int64_t max_output) {
  const int c = kChannels > 0 ? kChannels : channels;
  int64_t produced = 0;
  for (; produced < max_output; ++produced) {
#ifdef QA_STEREO_PAIRS
    if constexpr (kChannels == 2) {
      produced += interpolate_stereo_pairs<kTable>(input, input_frames, step, position, sink, first + produced,
                                                   max_output - produced);
      if (produced == max_output) break;
    }
#endif
    const int64_t index = position.whole;
    if (position.fraction == 0 ? index >= input_frames : index + 1 >= input_frames) break;
    const float* a = input + index * c;
    if (position.fraction == 0) {
      sink.put(first + produced, a);
    } else {
      const float t = step.weight<kTable>(position.fraction);
      float frame[LinearResampler::kMaxChannels];
      for (int ch = 0; ch < c; ++ch) frame[ch] = a[ch] + (a[c + ch] - a[ch]) * t;
      sink.put(first + produced, frame);
    }
    step.advance(position);
  }
  return produced;
}

template <int kChannels, class Sink>
int64_t interpolate_from(const float* input, int64_t input_frames, int channels, const Step& step,
                         Position& position, const Sink& sink, int64_t first, int64_t max_output) {
  return step.weights != nullptr
             ? interpolate<kChannels, true>(input, input_frames, channels, step, position, sink, first, max_output)
             : interpolate<kChannels, false>(input, input_frames, channels, step, position, sink, first, max_output);
}

}  // namespace

template <int kChannels, class Sink>
LinearResampler::Progress LinearResampler::run(const float* input, int64_t input_frames, const Sink& sink,
                                               int64_t max_output) {
  const int c = channels_;
  auto frame = [&](int64_t index) -> const float* {
    return index < 0 ? history_[index + 2] : input + index * c;
  };
  Progress progress;
  // At ratio 1 on a whole frame, runs of input frames are passed on as they are.
  const bool pass_through = step_whole_ == 1 && step_fraction_ == 0 && position_fraction_ == 0;
  while (pass_through && position_whole_ < 0 && position_whole_ < input_frames && progress.produced < max_output) {
    sink.put(progress.produced, frame(position_whole_));
    ++position_whole_;
    ++progress.produced;
  }
  if (pass_through && position_whole_ >= 0) {
    int64_t run = std::min(input_frames - position_whole_, max_output - progress.produced);
    if (run > 0) {
      sink.put_run(progress.produced, input + position_whole_ * c, run);
      position_whole_ += run;
      progress.produced += run;
    }
  }
  // Outputs that still read the kept frames, then those that read only the input.
  const float* weights = table_denominator_ == denominator_ ? weights_ : nullptr;
  const Step step{step_whole_, step_fraction_, denominator_, inverse_denominator_, weights};
  Position position{position_whole_, position_fraction_};
  while (position.whole < 0 && progress.produced < max_output) {
    const int64_t index = position.whole;
    if (position.fraction == 0 ? index >= input_frames : index + 1 >= input_frames) break;
    const float* a = frame(index);
    if (position.fraction == 0) {
      sink.put(progress.produced, a);
    } else {
      const float* b = frame(index + 1);
      const float t = step.weight(position.fraction);
      float out[kMaxChannels];
      for (int ch = 0; ch < c; ++ch) out[ch] = a[ch] + (b[ch] - a[ch]) * t;
      sink.put(progress.produced, out);
    }
    step.advance(position);
    ++progress.produced;
  }
  if (position.whole >= 0) {
    progress.produced += interpolate_from<kChannels>(input, input_frames, c, step, position, sink, progress.produced,
                                                     max_output - progress.produced);
  }
  position_whole_ = position.whole;
  position_fraction_ = position.fraction;
  // Take every input frame that no later output needs beyond the two kept.
  int64_t consumed = std::clamp<int64_t>(position_whole_ + 2, 0, input_frames);
  float kept[2][kMaxChannels];
  for (int k = 0; k < 2; ++k) std::memcpy(kept[k], frame(consumed - 2 + k), sizeof(float) * static_cast<size_t>(c));
  std::memcpy(history_, kept, sizeof kept);
  position_whole_ -= consumed;
  progress.consumed = consumed;
  return progress;
}

LinearResampler::Progress LinearResampler::process(const float* input, int64_t input_frames, float* output,
                                                   int64_t max_output) {
  const FrameWriter sink{output, channels_};
  switch (channels_) {
    case 1: return run<1>(input, input_frames, sink, max_output);
    case 2: return run<2>(input, input_frames, sink, max_output);
    default: return run<0>(input, input_frames, sink, max_output);
  }
}

LinearResampler::Progress LinearResampler::process_adding_to_stereo(const float* input, int64_t input_frames,
                                                                    float* stereo, int64_t max_output,
                                                                    float left_gain, float right_gain) {
  if (channels_ == 1) return run<1>(input, input_frames, StereoAdder<1>{stereo, left_gain, right_gain}, max_output);
  return run<2>(input, input_frames, StereoAdder<2>{stereo, left_gain, right_gain}, max_output);
}

}  // namespace qa
