// Chorus: each channel mixed with a tap that sweeps between the minimum and
// maximum delay in a triangle.
#include <algorithm>
#include <cmath>

#include "src/effects/delay_line.h"
#include "src/effects/effect_dsp.h"

namespace qa {
namespace {

// Keeps one delay line per processed channel, each rate / 10 + 2 frames long, together with a
// triangle phase that all channels share.
class ChorusDsp final : public DspKernel {
 public:
  ChorusDsp(int rate, int channels)
      : rate_(rate), lines_(std::min(channels, kMaxProcessedChannels), int64_t{rate} / 10 + 2) {}

  void process(const EffectParameters& p, float* samples, int64_t frames, int channels) noexcept override {
    const int32_t mask = p.channel_mask();
    const int processed = std::min(channels, kMaxProcessedChannels);
    const float dry = p.f32(field::kChorusDry);
    const float wet = p.f32(field::kChorusWet);
    const float feedback = p.f32(field::kChorusFeedback);
    const double minimum = p.f32(field::kChorusMinSweep);
    const double maximum = p.f32(field::kChorusMaxSweep);
    // If the minimum is not below the maximum the span becomes 0.001. This keeps `step` finite and
    // the sweep almost still at the minimum.
    const double span = minimum < maximum ? maximum - minimum : 0.001;
    // The phase advances by rate / (sample rate x 2 x span) per frame. With a rate of 1, a span of
    // 2 and 48000 Hz that is about 5.2e-6, so one cycle takes 192000 frames.
    const double step = p.f32(field::kChorusRate) / rate_ / (2 * span);
    // The two spare frames keep the longest tap inside the line.
    const double longest = static_cast<double>(lines_.length() - 2);
    for (int64_t i = 0; i < frames; ++i) {
      phase_ += step;
      if (phase_ >= 1) phase_ -= 1;
      const double triangle = phase_ < 0.5 ? 2 * phase_ : 2 - 2 * phase_;
      // NaN or infinite sweeps must not become a line index.
      const double delay = clamp_delay((minimum + triangle * span) * rate_ / 1000, 1.0, longest);
      float* frame = samples + i * channels;
      for (int ch = 0; ch < processed; ++ch) {
        const float sample = frame[ch];
        if (channel_selected(mask, ch)) {
          const float tap = lines_.tap(ch, delay);
          // The tap, scaled by feedback, goes back into the line with the dry input.
          lines_.write(ch, tap * feedback + sample);
          frame[ch] = sample * dry + tap * wet;
        } else {
          // An unselected channel passes unchanged but is still written, so its line keeps its own
          // recent input.
          lines_.write(ch, sample);
        }
      }
      // Advancing once per frame, after all channels are written, keeps every line's write
      // position in step.
      lines_.advance();
    }
  }

 private:
  const double rate_;
  DelayLines lines_;
  double phase_ = 0;
};

}  // namespace

std::unique_ptr<DspKernel> make_chorus_dsp(int rate, int channels) {
  return std::make_unique<ChorusDsp>(rate, channels);
}

}  // namespace qa
