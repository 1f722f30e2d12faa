// Reverb: the public-domain Freeverb algorithm with its standard constants,
// one bank of 8 combs and 4 all-passes per processed channel, all fed by the
// mono sum of the processed channels.
#include <algorithm>
#include <array>
#include <vector>

#include "src/effects/effect_dsp.h"

namespace qa {
namespace {

// Gives each processed channel its own bank of eight comb lines and four all-pass lines, sized
// from the tunings scaled from 44100 Hz to the stream rate, with odd channels lengthened by the
// stereo spread. For each frame, process averages the processed channels into one input. Every
// bank runs that input through its combs in parallel and its all-passes in series. Each selected
// channel then mixes its own wet output with its partner's. Line contents persist between calls,
// while parameters are read again on every call.
constexpr int kCombTunings[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllPassTunings[] = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;
constexpr double kTuningRate = 44100;
constexpr float kFixedGain = 0.015f;
constexpr float kScaleWet = 3;
constexpr float kScaleDamp = 0.4f;
constexpr float kScaleRoom = 0.28f;
constexpr float kOffsetRoom = 0.7f;
constexpr float kAllPassFeedback = 0.5f;

// A circular delay line whose index is the slot read and then overwritten, so a line of length n
// delays by n samples. The +1 in the constructor's sizes keeps every length at least 1 for any
// non-negative rate.
struct Line {
  std::vector<float> buffer;
  size_t index = 0;
  explicit Line(int length) : buffer(static_cast<size_t>(length), 0.0f) {}
  void advance() { index = index + 1 == buffer.size() ? 0 : index + 1; }
};

struct Comb : Line {
  float store = 0;
  using Line::Line;
  // Returns the sample written one full line ago. store is a one-pole low-pass of that output:
  // damping 0 passes it straight through, and damping near 1 mostly keeps the previous value. It
  // is fed back, scaled by feedback, on top of the new input.
  float process(float input, float feedback, float damping) {
    const float y = buffer[index];
    store = y * (1 - damping) + store * damping;
    buffer[index] = input + store * feedback;
    advance();
    return y;
  }
};

struct AllPass : Line {
  using Line::Line;
  // The stored value is the input plus half the delayed value, and the output is the delayed value
  // minus the input.
  float process(float x) {
    const float y = buffer[index];
    buffer[index] = x + y * kAllPassFeedback;
    advance();
    return y - x;
  }
};

struct Bank {
  std::vector<Comb> combs;
  std::vector<AllPass> all_passes;
};

class FreeverbDsp final : public DspKernel {
 public:
  // At 48000 Hz the scale is about 1.088, so channel 0's first comb gets int(1116 × 1.088) + 1 =
  // 1215 samples and channel 1's gets int(1139 × 1.088) + 1 = 1240.
  FreeverbDsp(int rate, int channels) {
    // Channels beyond kMaxProcessedChannels get no bank and are never touched by process.
    const int processed = std::min(channels, kMaxProcessedChannels);
    const double scale = rate / kTuningRate;
    banks_.resize(static_cast<size_t>(processed));
    for (int ch = 0; ch < processed; ++ch) {
      const int spread = ch % 2 == 1 ? kStereoSpread : 0;
      Bank& bank = banks_[static_cast<size_t>(ch)];
      for (int tuning : kCombTunings) bank.combs.emplace_back(static_cast<int>((tuning + spread) * scale) + 1);
      for (int tuning : kAllPassTunings) bank.all_passes.emplace_back(static_cast<int>((tuning + spread) * scale) + 1);
    }
  }

  void process(const EffectParameters& p, float* samples, int64_t frames, int channels) noexcept override {
    const int32_t mask = p.channel_mask();
    const int processed = static_cast<int>(banks_.size());
    const bool freeze = p.i32(field::kVerbFreeze) != 0;
    // Freeze keeps the tail circulating: feedback 1 with no damping, and an input gain of 0 so no
    // new sound enters. Otherwise room 0 gives feedback 0.7 and room 1 gives 0.98.
    const float feedback = freeze ? 1.0f : p.f32(field::kVerbRoom) * kScaleRoom + kOffsetRoom;
    const float damping = freeze ? 0.0f : p.f32(field::kVerbDamping) * kScaleDamp;
    const float input_gain = freeze ? 0.0f : kFixedGain;
    const float dry = p.f32(field::kVerbDry);
    const float wet = p.f32(field::kVerbWet);
    const float width = p.f32(field::kVerbWidth);
    // Width 1 gives wet1 = 3·wet and wet2 = 0, so there is no cross-feed. Width 0 gives 1.5·wet to
    // each.
    const float wet1 = wet * kScaleWet * (width / 2 + 0.5f);
    const float wet2 = wet * kScaleWet * (1 - width) / 2;
    std::array<float, kMaxProcessedChannels> out{};
    for (int64_t i = 0; i < frames; ++i) {
      float* frame = samples + i * channels;
      float sum = 0;
      for (int ch = 0; ch < processed; ++ch) sum += frame[ch];
      // Unselected processed channels still contribute to this sum.
      const float input = sum / static_cast<float>(processed) * input_gain;
      for (int ch = 0; ch < processed; ++ch) {
        Bank& bank = banks_[static_cast<size_t>(ch)];
        float y = 0;
        for (Comb& comb : bank.combs) y += comb.process(input, feedback, damping);
        for (AllPass& all_pass : bank.all_passes) y = all_pass.process(y);
        out[static_cast<size_t>(ch)] = y;
      }
      for (int ch = 0; ch < processed; ++ch) {
        if (!channel_selected(mask, ch)) continue;
        // Only a two-channel stream cross-feeds. With any other count a channel's partner is
        // itself, so it receives (wet1 + wet2) times its own output.
        const int other = channels == 2 ? 1 - ch : ch;
        frame[ch] = frame[ch] * dry + out[static_cast<size_t>(ch)] * wet1 + out[static_cast<size_t>(other)] * wet2;
      }
    }
  }

 private:
  std::vector<Bank> banks_;
};

}  // namespace

std::unique_ptr<DspKernel> make_freeverb_dsp(int rate, int channels) {
  return std::make_unique<FreeverbDsp>(rate, channels);
}

}  // namespace qa
