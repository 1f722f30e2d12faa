// Distortion: a tanh waveshaper with feedback, mixed with the dry signal.
#include <algorithm>
#include <array>
#include <cmath>

#include "src/effects/effect_dsp.h"

namespace qa {
namespace {

// feedback_ keeps each channel's last shaped sample across process() calls.
class DistortionDsp final : public DspKernel {
 public:
  void process(const EffectParameters& p, float* samples, int64_t frames, int channels) noexcept override {
    const int32_t mask = p.channel_mask();
    const int processed = std::min(channels, kMaxProcessedChannels);
    // A drive of 0 gives a factor of 1 before tanh, and a drive of 1 gives 5.
    const float drive = p.f32(field::kDistDrive) * 4 + 1;
    const float dry = p.f32(field::kDistDry);
    const float wet = p.f32(field::kDistWet);
    const float feedback = p.f32(field::kDistFeedback);
    const float volume = p.f32(field::kDistVolume);
    // Channels run in the outer loop and frames in the inner one, each channel walked with a
    // stride of `channels`, so one channel's feedback state runs through the whole block.
    for (int ch = 0; ch < processed; ++ch) {
      if (!channel_selected(mask, ch)) continue;
      float& state = feedback_[static_cast<size_t>(ch)];
      float* sample = samples + ch;
      for (int64_t i = 0; i < frames; ++i, sample += channels) {
        // The previous shaped output, scaled by feedback, is added before shaping, and tanh keeps
        // shaped within (-1, 1).
        const float shaped = std::tanh((*sample + state * feedback) * drive);
        state = shaped;
        *sample = (*sample * dry + shaped * wet) * volume;
      }
    }
  }

 private:
  std::array<float, kMaxProcessedChannels> feedback_{};
};

}  // namespace

std::unique_ptr<DspKernel> make_distortion_dsp() { return std::make_unique<DistortionDsp>(); }

}  // namespace qa
