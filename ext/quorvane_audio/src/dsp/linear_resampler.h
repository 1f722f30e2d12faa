// Linear-interpolation resampler of interleaved float frames (1..8 channels).
//
// Output frame k lies at input position k x step, step = input rate / output
// rate (or a ratio), kept as an exact fraction, so that:
// - at ratio 1 it is an exact pass-through with no latency;
// - process() given required_input(n) frames yields exactly n frames;
// - splitting the input over several calls gives the same output as one call;
// - rates and ratios change in place, keeping the phase.
#pragma once

#include <cstdint>

namespace qa {

class LinearResampler {
 public:
  static constexpr int kMaxChannels = 8;

  struct Progress {
    int64_t consumed = 0;  // input frames taken (the caller drops them)
    int64_t produced = 0;  // output frames written
  };

  // Starts afresh (phase and history cleared). False for invalid arguments.
  bool setup(int channels, int64_t input_rate, int64_t output_rate);
  // In place, keeping phase and history. False for invalid rates.
  bool set_rates(int64_t input_rate, int64_t output_rate);
  // In place: input frames per output frame, finite and within 1e-6..1e6.
  bool set_ratio(double input_per_output);
  // Clears phase and history.
  void reset();

  int channels() const { return channels_; }
  // Input frames needed for `output_frames` more output frames.
  int64_t required_input(int64_t output_frames) const;
  // Converts `input_frames` frames into at most `max_output` frames.
  Progress process(const float* input, int64_t input_frames, float* output, int64_t max_output);
  // As process() for 1 or 2 channels, but each output frame, times the
  // gains, is added to a stereo buffer instead of written (mono goes to both
  // sides); the sums equal adding process()'s frames afterwards.
  Progress process_adding_to_stereo(const float* input, int64_t input_frames, float* stereo, int64_t max_output,
                                    float left_gain, float right_gain);

 private:
  void set_step(uint64_t denominator, uint64_t step);
  template <int kChannels, class Sink>
  Progress run(const float* input, int64_t input_frames, const Sink& sink, int64_t max_output);

  // Weights of every fraction, for the small denominators of common rate
  // pairs (44100 -> 48000 has 160), so the loop looks a weight up instead of
  // computing it.
  static constexpr uint64_t kMaxWeightTable = 1024;

  int channels_ = 0;
  // Positions count input frames in units of 1/denominator_.
  uint64_t denominator_ = 1;
  double inverse_denominator_ = 1.0;
  int64_t step_whole_ = 1;
  uint64_t step_fraction_ = 0;
  // The next output's position relative to the first input frame of the next
  // call; never below -2, since the two frames before it are kept.
  int64_t position_whole_ = 0;
  uint64_t position_fraction_ = 0;
  float history_[2][kMaxChannels] = {};  // input frames -2 and -1
  uint64_t table_denominator_ = 0;        // the denominator weights_ holds, 0 for none
  float weights_[kMaxWeightTable];
};

}  // namespace qa
