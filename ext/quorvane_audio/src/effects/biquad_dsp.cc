// The peaking equaliser and the biquad filter: one direct-form-I section
// per selected channel.
#include <algorithm>

#include "src/effects/biquad.h"
#include "src/effects/effect_dsp.h"

namespace qa {
namespace {

// One set of coefficients is shared by all selected channels, each with its own history. configure
// replaces the coefficients but leaves the histories as they are.
class BiquadDsp final : public DspKernel {
 public:
  BiquadDsp(EffectType type, int rate) : type_(type), rate_(rate) {}

  void configure(const EffectParameters& p) override {
    BiquadDesign design;
    // The peak equaliser always uses the peaking shape; a positive bandwidth takes precedence over
    // Q inside design_biquad.
    if (type_ == EffectType::kPeakEq) {
      design.shape = static_cast<int>(BiquadShape::kPeaking);
      design.bandwidth = p.f32(field::kPeakBandwidth);
      design.q = p.f32(field::kPeakQ);
      design.center = p.f32(field::kPeakCenter);
      design.gain_db = p.f32(field::kPeakGain);
    } else {
      // The filter shape comes from an integer field, so an unknown value passes audio through.
      design.shape = p.i32(field::kBqfFilter);
      design.center = p.f32(field::kBqfCenter);
      design.gain_db = p.f32(field::kBqfGain);
      design.bandwidth = p.f32(field::kBqfBandwidth);
      design.q = p.f32(field::kBqfQ);
      design.slope = p.f32(field::kBqfSlope);
    }
    coefficients_ = design_biquad(design, rate_);
  }

  void process(const EffectParameters& p, float* samples, int64_t frames, int channels) noexcept override {
    const int32_t mask = p.channel_mask();
    // Channels from kMaxProcessedChannels upward are left untouched, as are channels the mask does
    // not select.
    const int processed = std::min(channels, kMaxProcessedChannels);
    for (int ch = 0; ch < processed; ++ch) {
      if (!channel_selected(mask, ch)) continue;
      float* sample = samples + ch;
      // Steps through the interleaved buffer one frame at a time, so each channel's history sees
      // its samples in order.
      for (int64_t i = 0; i < frames; ++i, sample += channels) *sample = history_.step(coefficients_, ch, *sample);
    }
  }

 private:
  const EffectType type_;
  const double rate_;
  BiquadCoefficients coefficients_;
  BiquadHistory history_;
};

}  // namespace

std::unique_ptr<DspKernel> make_biquad_dsp(EffectType type, int rate) {
  return std::make_unique<BiquadDsp>(type, rate);
}

}  // namespace qa
