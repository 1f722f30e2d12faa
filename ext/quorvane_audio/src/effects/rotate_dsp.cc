// Rotation: the sum of the first two channels moves between them at `rate` Hz.
#include <cmath>
#include <numbers>

#include "src/effects/effect_dsp.h"

namespace qa {
namespace {

// Moves the sum of the first two channels between them. A phase advances by rate divided by the
// sample rate each frame. Channel 0 gets sum·(0.5 − 0.5·sin) and channel 1 gets sum·(0.5 +
// 0.5·sin), so the two gains add to 1. The phase persists across calls. Mono streams are left
// unchanged, and channels after the second are never touched.
class RotateDsp final : public DspKernel {
 public:
  explicit RotateDsp(int rate) : rate_(rate) {}

  void process(const EffectParameters& p, float* samples, int64_t frames, int channels) noexcept override {
    if (channels < 2) return;
    const double step = p.f32(field::kRotateRate) / rate_;
    for (int64_t i = 0; i < frames; ++i) {
      phase_ += step;
      if (phase_ >= 1) phase_ -= 1;
      const double s = std::sin(2 * std::numbers::pi * phase_);
      float* frame = samples + i * channels;
      const double sum = double{frame[0]} + frame[1];
      frame[0] = static_cast<float>(sum * (0.5 - 0.5 * s));
      frame[1] = static_cast<float>(sum * (0.5 + 0.5 * s));
    }
  }

 private:
  const double rate_;
  double phase_ = 0;
};

}  // namespace

std::unique_ptr<DspKernel> make_rotate_dsp(int rate) { return std::make_unique<RotateDsp>(rate); }

}  // namespace qa
