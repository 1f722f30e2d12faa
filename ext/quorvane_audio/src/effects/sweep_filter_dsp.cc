// Auto-wah (one band-pass) and phaser (four all-pass stages): filters whose
// centre follows an LFO; coefficients are recomputed every 32 frames.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "src/effects/biquad.h"
#include "src/effects/effect_dsp.h"

namespace qa {
namespace {

// Runs one band-pass stage (auto-wah) or four all-pass stages (phaser) over each selected channel,
// adding each channel's previous output, scaled by feedback, to its next input. An LFO phase,
// advancing by rate divided by the sample rate, sweeps the centre from frequency up to
// frequency·2^range and back. Coefficients are redesigned on the first frame of every call and
// every 32 frames after it, and all channels share them. The phase, the per-stage history and the
// per-channel feedback persist across calls.
constexpr int kRecomputeInterval = 32;
constexpr int kPhaserStages = 4;
constexpr double kPhaserStageFactors[kPhaserStages] = {1.0, 1.5, 2.0, 2.5};

class SweepFilterDsp final : public DspKernel {
 public:
  SweepFilterDsp(EffectType type, int rate) : phaser_(type == EffectType::kPhaser), rate_(rate) {}

  void process(const EffectParameters& p, float* samples, int64_t frames, int channels) noexcept override {
    const int32_t mask = p.channel_mask();
    const int processed = std::min(channels, kMaxProcessedChannels);
    const float dry = p.f32(field::kSweepDry);
    const float wet = p.f32(field::kSweepWet);
    const float feedback = p.f32(field::kSweepFeedback);
    const double step = p.f32(field::kSweepRate) / rate_;
    const double range = p.f32(field::kSweepRange);
    const double frequency = p.f32(field::kSweepFrequency);
    const int stages = phaser_ ? kPhaserStages : 1;
    for (int64_t i = 0; i < frames; ++i) {
      phase_ += step;
      if (phase_ >= 1) phase_ -= 1;
      if (i % kRecomputeInterval == 0) {
        // The raised cosine goes 0 → 1 → 0 over one phase cycle, so the multiplier goes 1 →
        // 2^range → 1. For example, range 2 with frequency 500 sweeps 500 → 2000 → 500 Hz.
        const double sweep = std::pow(2.0, range * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase_)));
        double center = std::min(0.45 * rate_, frequency * sweep);
        // Zero and negative centres fall back to 1 Hz. A NaN product never reaches this test:
        // std::min returns its first argument when the NaN comparison is false, so NaN becomes the
        // 0.45·rate cap.
        if (!(center > 0)) center = 1;
        for (int s = 0; s < stages; ++s) {
          BiquadDesign design;
          design.shape = static_cast<int>(phaser_ ? BiquadShape::kAllPass : BiquadShape::kBandPass);
          design.center = center * kPhaserStageFactors[s];  // design_biquad caps and replaces as needed
          design.q = phaser_ ? 0.7 : 3.0;
          coefficients_[static_cast<size_t>(s)] = design_biquad(design, rate_);
        }
      }
      float* frame = samples + i * channels;
      for (int ch = 0; ch < processed; ++ch) {
        if (!channel_selected(mask, ch)) continue;
        // Each stage's history step is given the channel index along with the shared coefficients.
        float y = frame[ch] + feedback_[static_cast<size_t>(ch)] * feedback;
        for (int s = 0; s < stages; ++s) y = history_[static_cast<size_t>(s)].step(coefficients_[static_cast<size_t>(s)], ch, y);
        feedback_[static_cast<size_t>(ch)] = y;
        // Channels outside the mask, or beyond kMaxProcessedChannels, keep their samples and their
        // feedback state.
        frame[ch] = frame[ch] * dry + y * wet;
      }
    }
  }

 private:
  const bool phaser_;
  const double rate_;
  double phase_ = 0;
  std::array<BiquadCoefficients, kPhaserStages> coefficients_{};
  std::array<BiquadHistory, kPhaserStages> history_{};
  std::array<float, kMaxProcessedChannels> feedback_{};
};

}  // namespace

std::unique_ptr<DspKernel> make_sweep_filter_dsp(EffectType type, int rate) {
  return std::make_unique<SweepFilterDsp>(type, rate);
}

}  // namespace qa
