// Compressor: a peak envelope with attack and release, reducing the level
// above the threshold by the ratio, then the make-up gain.
#include <algorithm>
#include <cmath>

#include "src/effects/effect_dsp.h"

namespace qa {
namespace {

// A single envelope follows the loudest selected sample of each frame, so all selected channels
// get the same gain.
class CompressorDsp final : public DspKernel {
 public:
  explicit CompressorDsp(int rate) : rate_(rate) {}

  void process(const EffectParameters& p, float* samples, int64_t frames, int channels) noexcept override {
    const int32_t mask = p.channel_mask();
    const int processed = std::min(channels, kMaxProcessedChannels);
    const double makeup = std::pow(10.0, p.f32(field::kCompGain) / 20.0);
    const double threshold = p.f32(field::kCompThreshold);
    // The attack coefficient is exp(-1 / (ms x rate / 1000)). The 1e-6 keeps the divisor above 0
    // when the attack is 0, which gives a coefficient near 0 so the envelope follows the peak at
    // once.
    const double attack = std::exp(-1 / (p.f32(field::kCompAttack) * rate_ / 1000 + 1e-6));
    const double release = std::exp(-1 / (p.f32(field::kCompRelease) * rate_ / 1000 + 1e-6));
    // Ratios below 1 are raised to 1, which means no reduction.
    const double ratio = std::max(1.0, double{p.f32(field::kCompRatio)});
    for (int64_t i = 0; i < frames; ++i) {
      float* frame = samples + i * channels;
      double peak = 0;
      for (int ch = 0; ch < processed; ++ch) {
        if (channel_selected(mask, ch)) peak = std::max(peak, double{std::fabs(frame[ch])});
      }
      // Rising peaks are followed with the attack coefficient and falling ones with the release
      // coefficient.
      const double c = peak > envelope_ ? attack : release;
      envelope_ = c * envelope_ + (1 - c) * peak;
      // The 1e-9 keeps log10 finite when the envelope is 0.
      const double level = 20 * std::log10(envelope_ + 1e-9);
      // Example: a level of -10 dB with a threshold of -20 and a ratio of 4 gives 10 / 4 - 20 + 10
      // = -7.5 dB, so the output sits at -17.5 dB before the make-up gain.
      const double reduction = level > threshold ? (level - threshold) / ratio + threshold - level : 0.0;
      const double gain = std::pow(10.0, reduction / 20) * makeup;
      for (int ch = 0; ch < processed; ++ch) {
        // Unselected channels keep their samples unscaled, make-up gain included.
        if (channel_selected(mask, ch)) frame[ch] = static_cast<float>(frame[ch] * gain);
      }
    }
  }

 private:
  const double rate_;
  double envelope_ = 0;
};

}  // namespace

std::unique_ptr<DspKernel> make_compressor_dsp(int rate) { return std::make_unique<CompressorDsp>(rate); }

}  // namespace qa
