// Dynamic amplification: raises quiet passages toward `target`, after a
// hold of `delay` seconds, and lowers the gain at once when it would clip.
#include <algorithm>
#include <cmath>

#include "src/effects/effect_dsp.h"

namespace qa {
namespace {

// envelope_, gain_ and hold_ persist across process() calls, so each block continues where the
// previous one stopped.
class DampDsp final : public DspKernel {
 public:
  // decay_ gives the envelope a 50 ms release: at 48000 Hz it is exp(-1/2400), about 0.99958 per
  // frame.
  explicit DampDsp(int rate) : rate_(rate), decay_(std::exp(-1.0 / (0.05 * rate))) {}

  void process(const EffectParameters& p, float* samples, int64_t frames, int channels) noexcept override {
    const int32_t mask = p.channel_mask();
    const int processed = std::min(channels, kMaxProcessedChannels);
    const double target = p.f32(field::kDampTarget);
    const double quiet = p.f32(field::kDampQuiet);
    const double rate = p.f32(field::kDampRate);
    // A gain of 1 or less is raised to 1 and then allows no boost at all.
    const double max_gain = std::max(1.0, double{p.f32(field::kDampGain)});
    const double delay = p.f32(field::kDampDelay);
    for (int64_t i = 0; i < frames; ++i) {
      float* frame = samples + i * channels;
      double peak = 0;
      for (int ch = 0; ch < processed; ++ch) {
        if (channel_selected(mask, ch)) peak = std::max(peak, double{std::fabs(frame[ch])});
      }
      // Instant attack and exponential release: the envelope jumps to any higher peak and
      // otherwise decays.
      envelope_ = peak > envelope_ ? peak : envelope_ * decay_;
      // Below `quiet` the gain stays where it is and the hold restarts, so silence is never
      // amplified.
      if (envelope_ < quiet) {
        hold_ = 0;
      } else {
        // The 1e-9 keeps the division finite on silence; target 0.95 at envelope 0.1 gives 9.5,
        // then capped by max_gain.
        const double desired = std::min(max_gain, target / (envelope_ + 1e-9));
        // Lowering needs no hold; raising waits until hold_ reaches delay, then closes rate/rate_
        // of the gap per frame (rate 2 at 48000 Hz: 1/24000).
        if (gain_ > desired) {
          gain_ = desired;
        } else {
          hold_ += 1.0 / rate_;
          if (hold_ >= delay) gain_ += (desired - gain_) * rate / rate_;
        }
      }
      for (int ch = 0; ch < processed; ++ch) {
        if (channel_selected(mask, ch)) frame[ch] = static_cast<float>(frame[ch] * gain_);
      }
    }
  }

 private:
  const double rate_;
  const double decay_;
  double envelope_ = 0;
  double gain_ = 1.0;
  double hold_ = 0;
};

}  // namespace

std::unique_ptr<DspKernel> make_damp_dsp(int rate) { return std::make_unique<DampDsp>(rate); }

}  // namespace qa
