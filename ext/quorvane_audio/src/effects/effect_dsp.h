// The signal processing behind every effect type. A kernel owns its DSP
// state (delay lines, histories, phases, envelopes) and reads its
// parameters from the effect's block at each call, so new values take
// effect at the next call. process() never allocates, locks or does I/O.
#pragma once

#include <cstdint>
#include <memory>

#include "src/effects/effect_parameters.h"

namespace qa {

class DspKernel {
 public:
  virtual ~DspKernel() = default;
  // Recomputes what depends on the parameters (filter coefficients).
  virtual void configure(const EffectParameters& parameters) {}
  // n frames of `channels` interleaved samples, in place.
  virtual void process(const EffectParameters& parameters, float* samples, int64_t frames,
                       int channels) noexcept = 0;
};

// Only the first 8 channels of a frame are ever processed.
inline constexpr int kMaxProcessedChannels = 8;

// A fresh kernel (zero state) for `type` at `rate` Hz and `channels`
// channels, configured from `parameters`; null for an unknown type or when
// its state cannot be allocated.
std::unique_ptr<DspKernel> make_dsp_kernel(const EffectParameters& parameters, int rate, int channels);

std::unique_ptr<DspKernel> make_rotate_dsp(int rate);
std::unique_ptr<DspKernel> make_biquad_dsp(EffectType type, int rate);
std::unique_ptr<DspKernel> make_damp_dsp(int rate);
std::unique_ptr<DspKernel> make_sweep_filter_dsp(EffectType type, int rate);
std::unique_ptr<DspKernel> make_chorus_dsp(int rate, int channels);
std::unique_ptr<DspKernel> make_distortion_dsp();
std::unique_ptr<DspKernel> make_compressor_dsp(int rate);
std::unique_ptr<DspKernel> make_echo_dsp(int rate, int channels);
std::unique_ptr<DspKernel> make_freeverb_dsp(int rate, int channels);

}  // namespace qa
