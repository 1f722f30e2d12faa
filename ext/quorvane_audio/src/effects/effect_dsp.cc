/*
 * Maps an effect type to its kernel factory and configures the new kernel from the current
 * parameters.
 */
#include "src/effects/effect_dsp.h"

#include <new>

namespace qa {

std::unique_ptr<DspKernel> make_dsp_kernel(const EffectParameters& parameters, int rate, int channels) {
  std::unique_ptr<DspKernel> kernel;
  try {
    // PeakEq and Biquad share one factory, as do AutoWah and Phaser, told apart by the type passed
    // on. A type without a case leaves kernel null.
    switch (parameters.type()) {
      case EffectType::kRotate: kernel = make_rotate_dsp(rate); break;
      case EffectType::kPeakEq:
      case EffectType::kBiquad: kernel = make_biquad_dsp(parameters.type(), rate); break;
      case EffectType::kDamp: kernel = make_damp_dsp(rate); break;
      case EffectType::kAutoWah:
      case EffectType::kPhaser: kernel = make_sweep_filter_dsp(parameters.type(), rate); break;
      case EffectType::kChorus: kernel = make_chorus_dsp(rate, channels); break;
      case EffectType::kDistortion: kernel = make_distortion_dsp(); break;
      case EffectType::kCompressor: kernel = make_compressor_dsp(rate); break;
      case EffectType::kEcho: kernel = make_echo_dsp(rate, channels); break;
      case EffectType::kFreeverb: kernel = make_freeverb_dsp(rate, channels); break;
    }
  } catch (const std::bad_alloc&) {
    // A failed allocation in any factory also ends as null, just as an unknown type does.
    return nullptr;
  }
  // The kernel is configured before first use, so its coefficients match the block at the first
  // process() call.
  if (kernel) kernel->configure(parameters);
  return kernel;
}

}  // namespace qa
