#include "linear_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace qa {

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

  void advance(Position& position) const {
    position.fraction += fraction;
    if (position.fraction >= denominator) {
      position.fraction -= denominator;
      position.whole += 1;
    }
    position.whole += whole;
  }
  // The fraction is below 2^32, so the signed conversion (cheaper than the
  // unsigned one) is exact.
  float weight(uint64_t position_fraction) const {
    return static_cast<float>(static_cast<double>(static_cast<int64_t>(position_fraction)) * inverse_denominator);
  }
};

// The outputs from a position at or after the first input frame, with the
// channel count fixed for mono and stereo (0: `channels` of them).
template <int kChannels>
int64_t interpolate(const float* input, int64_t input_frames, int channels, const Step& step, Position& position,
                    float* output, int64_t max_output) {
  const int c = kChannels > 0 ? kChannels : channels;
  int64_t produced = 0;
  for (; produced < max_output; ++produced, output += c) {
    const int64_t index = position.whole;
    if (position.fraction == 0 ? index >= input_frames : index + 1 >= input_frames) break;
    const float* a = input + index * c;
    if (position.fraction == 0) {
      for (int ch = 0; ch < c; ++ch) output[ch] = a[ch];
    } else {
      const float t = step.weight(position.fraction);
      for (int ch = 0; ch < c; ++ch) output[ch] = a[ch] + (a[c + ch] - a[ch]) * t;
    }
    step.advance(position);
  }
  return produced;
}

}  // namespace

LinearResampler::Progress LinearResampler::process(const float* input, int64_t input_frames, float* output,
                                                   int64_t max_output) {
  const int c = channels_;
  auto frame = [&](int64_t index) -> const float* {
    return index < 0 ? history_[index + 2] : input + index * c;
  };
  Progress progress;
  // At ratio 1 on a whole frame, runs of input frames are copied as they are.
  const bool pass_through = step_whole_ == 1 && step_fraction_ == 0 && position_fraction_ == 0;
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
  const Step step{step_whole_, step_fraction_, denominator_, inverse_denominator_};
  Position position{position_whole_, position_fraction_};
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
    switch (c) {
      case 1: progress.produced += interpolate<1>(input, input_frames, c, step, position, out, room); break;
      case 2: progress.produced += interpolate<2>(input, input_frames, c, step, position, out, room); break;
      default: progress.produced += interpolate<0>(input, input_frames, c, step, position, out, room); break;
    }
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

}  // namespace qa
