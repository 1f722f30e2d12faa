// Echo: a 6-second delay line per channel; with `stereo` on a stereo
// channel each side's echo feeds the other side.
#include <algorithm>
#include <array>

#include "src/effects/delay_line.h"
#include "src/effects/effect_dsp.h"

namespace qa {
namespace {

class EchoDsp final : public DspKernel {
 public:
  // Each line holds rate*6+2 samples, so the largest allowed tap (length - 2) is six seconds; only
  // the first eight channels get a line.
  EchoDsp(int rate, int channels)
      : rate_(rate), lines_(std::min(channels, kMaxProcessedChannels), int64_t{rate} * 6 + 2) {}

  void process(const EffectParameters& p, float* samples, int64_t frames, int channels) noexcept override {
    const int32_t mask = p.channel_mask();
    const int processed = std::min(channels, kMaxProcessedChannels);
    const float dry = p.f32(field::kEchoDry);
    const float wet = p.f32(field::kEchoWet);
    const float feedback = p.f32(field::kEchoFeedback);
    // NaN or infinite delays must not become a line index.
    const double delay = clamp_delay(double{p.f32(field::kEchoDelay)} * rate_, 1.0,
                                     static_cast<double>(lines_.length() - 2));
    // Crossing needs exactly two channels; with three or more, each line feeds itself.
    const bool cross = p.i32(field::kEchoStereo) != 0 && channels == 2;
    std::array<float, kMaxProcessedChannels> taps{};
    for (int64_t i = 0; i < frames; ++i) {
      float* frame = samples + i * channels;
      // All taps are read before any write, so a crossed channel reads its partner's echo from
      // before this frame's write.
      for (int ch = 0; ch < processed; ++ch) taps[static_cast<size_t>(ch)] = lines_.tap(ch, delay);
      for (int ch = 0; ch < processed; ++ch) {
        if (channel_selected(mask, ch)) {
          const int other = cross ? 1 - ch : ch;
          // The line takes this frame's input plus the scaled tap of its own line or, when
          // crossed, of its partner.
          lines_.write(ch, taps[static_cast<size_t>(other)] * feedback + frame[ch]);
          frame[ch] = frame[ch] * dry + taps[static_cast<size_t>(ch)] * wet;
        } else {
          // Unselected channels write silence, so their lines hold no echo to pass across.
          lines_.write(ch, 0.0f);
        }
      }
      // One shared advance per frame keeps every channel's tap at the same delay.
      lines_.advance();
    }
  }

 private:
  const double rate_;
  DelayLines lines_;
};

}  // namespace

std::unique_ptr<DspKernel> make_echo_dsp(int rate, int channels) { return std::make_unique<EchoDsp>(rate, channels); }

}  // namespace qa
