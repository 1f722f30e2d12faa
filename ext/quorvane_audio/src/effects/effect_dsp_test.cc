// Each effect type's response, measured on its DSP kernel against the
// formula evaluated directly here.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "src/effects/biquad.h"
#include "src/effects/effect_dsp.h"

namespace qa::testing {
namespace {

// Every rig, sine and time conversion here assumes 48000 Hz, so 480 frames are 10 ms.
constexpr int kRate = 48000;

// The parameters live in the rig and go to each process() call, so changing them between runs, as
// the freeze test does, takes effect on the next run without rebuilding the kernel.
struct Rig {
  EffectParameters parameters;
  std::unique_ptr<DspKernel> kernel;
  int channels;

  // adjust edits the defaults before the kernel is made, so configure() sees the edited values.
  Rig(EffectType type, int channels_, const std::function<void(EffectParameters&)>& adjust = {}) : channels(channels_) {
    parameters.reset_to_defaults(type);
    if (adjust) adjust(parameters);
    kernel = make_dsp_kernel(parameters, kRate, channels);
  }
  // Takes the buffer by value and returns it processed; the kernel state persists, so a second run
  // continues the first.
  std::vector<float> run(std::vector<float> samples) {
    kernel->process(parameters, samples.data(), static_cast<int64_t>(samples.size()) / channels, channels);
    return samples;
  }
};

// Writes the same sample to every channel of a frame; one second is kRate frames.
std::vector<float> sine(double frequency, int frames, int channels = 1, double amplitude = 0.5) {
  std::vector<float> out(static_cast<size_t>(frames * channels));
  for (int i = 0; i < frames; ++i) {
    for (int ch = 0; ch < channels; ++ch) {
      out[static_cast<size_t>(i * channels + ch)] =
          static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / kRate));
    }
  }
  return out;
}

// A single 1 in frame 0 on `channel`, with zero everywhere else.
std::vector<float> impulse(int frames, int channels, int channel = 0) {
  std::vector<float> out(static_cast<size_t>(frames * channels), 0.0f);
  out[static_cast<size_t>(channel)] = 1.0f;
  return out;
}

// Peak magnitude of one channel over the second half (after settling).
double settled_peak(const std::vector<float>& samples, int channels = 1, int channel = 0) {
  // Frames are counted per channel, and the scan starts at the middle frame.
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  double peak = 0;
  for (size_t i = frames / 2; i < frames; ++i) peak = std::max(peak, double{std::fabs(samples[i * channels + channel])});
  return peak;
}

// Turns an amplitude ratio into decibels: 0.5 gives about -6.02 and 2 about 6.02.
double db(double gain) { return 20 * std::log10(gain); }

TEST(EffectDsp, EveryTypeHasItsDefaultBlock) {
  struct Case { uint32_t type; int size; };
  // Each field takes 4 bytes, so 8, 24 and 28 mean 2, 6 and 7 fields; the last row expects 0,
  // which is the size of a type with no defaults row.
  const Case kCases[] = {{0x10000, 8}, {0x10004, 24}, {0x10008, 24}, {0x10009, 28}, {0x1000b, 28}, {0x1000d, 28},
                         {0x10010, 24}, {0x10011, 24}, {0x10013, 28}, {0x10014, 24}, {0x10016, 28}, {0x10001, 0}};
  for (const auto& c : kCases) EXPECT_EQ(parameter_block_size(c.type), c.size) << std::hex << c.type;
}

TEST(EffectDsp, RotationMovesTheSumBetweenTheSides) {
  Rig rig(EffectType::kRotate, 2, [](EffectParameters& p) { p.set_f32(field::kRotateRate, 100.0f); });
  const int frames = 960;  // two turns at 100 Hz
  // A constant 0.5 on both sides makes the expected output depend on the rotation phase alone.
  auto out = rig.run(std::vector<float>(static_cast<size_t>(frames * 2), 0.5f));
  double phase = 0;
  for (int i = 0; i < frames; ++i) {
    // The reference advances the phase before each check, so frame 0 is already 1/480 of a turn
    // in, and the phase wraps at 1.
    phase += 100.0 / kRate;
    if (phase >= 1) phase -= 1;
    const double s = std::sin(2 * std::numbers::pi * phase);
    // At the top of the turn the left side reaches 0 and the right side 1.
    ASSERT_NEAR(out[static_cast<size_t>(2 * i)], 0.5 - 0.5 * s, 1e-5) << i;
    ASSERT_NEAR(out[static_cast<size_t>(2 * i + 1)], 0.5 + 0.5 * s, 1e-5) << i;
  }
  Rig mono(EffectType::kRotate, 1);
  // On a single channel the rotation leaves the samples as they are.
  EXPECT_EQ(mono.run({0.25f, -0.5f, 1.0f}), (std::vector<float>{0.25f, -0.5f, 1.0f}));
}

// Steady-state gain of a biquad filter for a sine, against the analytic
// response of each cookbook shape.
TEST(EffectDsp, BiquadShapesHaveTheirCookbookResponse) {
  // Rows at -20 dB or below are upper bounds (stop bands).
  struct Case { int filter; float center, gain_db, q; double probe; double expected_db; };
  // Each row feeds one second of a 0.5 sine and measures the gain over its second half; -3.01 dB
  // is 20 log10(1/sqrt 2).
  const Case kCases[] = {
      {0, 1000, 0, 0.707f, 50, 0},          // low-pass passes low
      {0, 1000, 0, 0.707f, 1000, -3.01},    // -3 dB at the corner (Q 0.707)
      {0, 1000, 0, 0.707f, 10000, -35},     // 12 dB/octave beyond
      {1, 1000, 0, 0.707f, 10000, 0},       // high-pass
      {1, 1000, 0, 0.707f, 1000, -3.01},
      {2, 1000, 0, 2.0f, 1000, db(2.0)},    // band-pass, peak gain Q
      {3, 1000, 0, 2.0f, 1000, 0},          // band-pass, 0 dB peak
      {3, 1000, 0, 2.0f, 8000, -20},
      {4, 1000, 0, 0.707f, 1000, -60},      // notch (below)
      {5, 1000, 0, 0.707f, 1500, 0},        // all-pass
      {6, 1000, 6, 1.0f, 1000, 6},          // peaking
      {7, 300, 6, 0.707f, 20, 6},           // low shelf: full gain far below
      {8, 3000, -6, 0.707f, 15000, -6},     // high shelf: full gain far above
      {9, 1000, 12, 0.707f, 1000, 0},       // unknown filter: unchanged
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "filter " << c.filter << " at " << c.probe);
    Rig rig(EffectType::kBiquad, 1, [&](EffectParameters& p) {
      p.set_i32(field::kBqfFilter, c.filter);
      p.set_f32(field::kBqfCenter, c.center);
      p.set_f32(field::kBqfGain, c.gain_db);
      p.set_f32(field::kBqfQ, c.q);
    });
    // Dividing by the input amplitude of 0.5 turns the settled peak into a gain.
    const double measured = db(settled_peak(rig.run(sine(c.probe, kRate))) / 0.5);
    // Stop-band rows only need the output below their bound; all other rows must land within 0.3
    // dB.
    if (c.expected_db <= -20) {
      EXPECT_LT(measured, c.expected_db);
    } else {
      EXPECT_NEAR(measured, c.expected_db, 0.3);
    }
  }
}

TEST(EffectDsp, BiquadCentreIsCappedBelowNyquist) {
  auto design = [](double center) {
    BiquadDesign d;
    d.center = center;
    return design_biquad(d, kRate);
  };
  // 0.49 * 48000 is 23520 Hz, just under the Nyquist frequency of 24000, and a 30000 Hz centre
  // must give the same coefficients.
  const auto capped = design(0.49 * kRate);
  const auto above = design(30000);
  EXPECT_DOUBLE_EQ(above.b0, capped.b0);
  EXPECT_DOUBLE_EQ(above.a1, capped.a1);
  // Bandwidth in octaves replaces Q: one octave is Q 1.414 at low frequencies.
  BiquadDesign octave{6, 1000, 6, 1.0, 0, 1};
  BiquadDesign q{6, 1000, 6, 0, 1.4142, 1};
  EXPECT_NEAR(design_biquad(octave, kRate).b0, design_biquad(q, kRate).b0, 1e-3);
}

TEST(EffectDsp, PeakingEqualiserBoostsItsBand) {
  Rig rig(EffectType::kPeakEq, 2, [](EffectParameters& p) {
    p.set_f32(field::kPeakCenter, 2000);
    p.set_f32(field::kPeakGain, -9);
    p.set_i32(field::kPeakChannels, 2);  // second channel only
  });
  // Both channels carry the same 2 kHz sine, so channel 0 serves as the unprocessed reference.
  auto out = rig.run(sine(2000, kRate, 2));
  EXPECT_NEAR(db(settled_peak(out, 2, 1) / 0.5), -9, 0.2);
  // The unselected channel must still equal the 0.5 input.
  EXPECT_NEAR(settled_peak(out, 2, 0), 0.5, 1e-6);
}

TEST(EffectDsp, DynamicAmplificationClosesTheGapAfterItsHold) {
  const float level = 0.1f;
  Rig rig(EffectType::kDamp, 1, [](EffectParameters& p) {
    p.set_f32(field::kDampGain, 20);
    p.set_f32(field::kDampRate, 2);
    p.set_f32(field::kDampDelay, 0.01f);
  });
  // The reference loop below repeats the kernel's arithmetic for a constant 0.1 input, which stays
  // above the default quiet level, so the hold never restarts.
  const int frames = kRate;
  auto out = rig.run(std::vector<float>(static_cast<size_t>(frames), level));
  const double decay = std::exp(-1.0 / (0.05 * kRate));
  double envelope = 0, gain = 1, hold = 0;
  for (int i = 0; i < frames; ++i) {
    envelope = level > envelope ? level : envelope * decay;
    // 0.95 is the default target; at envelope 0.1 this gives 9.5, below the cap of 20.
    const double desired = std::min(20.0, 0.95 / (envelope + 1e-9));
    hold += 1.0 / kRate;
    // double{0.01f} matches the float the kernel reads; after about 480 frames of hold, each frame
    // closes 2/48000 of the gap.
    if (hold >= double{0.01f}) gain += (desired - gain) * 2 / kRate;
    ASSERT_NEAR(out[static_cast<size_t>(i)], level * gain, 1e-5) << i;
  }
  // A loud peak lowers the gain at once.
  auto loud = rig.run(std::vector<float>(4, 0.9f));
  // The same rig goes on with its gain by then far above 1.056. The 0.9 input lifts the envelope
  // to 0.9, desired drops to 0.95/0.9, and the gain snaps there, giving 0.95.
  EXPECT_NEAR(loud[0], 0.95f, 1e-3);
}

TEST(EffectDsp, DynamicAmplificationHoldsInQuietPassages) {
  Rig rig(EffectType::kDamp, 1, [](EffectParameters& p) { p.set_f32(field::kDampGain, 20); });
  auto out = rig.run(std::vector<float>(4800, 0.01f));  // below `quiet`
  // Below quiet the gain keeps its starting value of 1, so the output equals the input.
  EXPECT_FLOAT_EQ(out.back(), 0.01f);
}

TEST(EffectDsp, AutoWahIsABandPassAtItsFrequencyWithoutSweep) {
  // A rate and range of 0 fix the filter at 800 Hz, and dry 0 with wet 1 leaves only the filter
  // output.
  auto make = [] {
    return Rig(EffectType::kAutoWah, 1, [](EffectParameters& p) {
      p.set_f32(field::kSweepDry, 0);
      p.set_f32(field::kSweepWet, 1);
      p.set_f32(field::kSweepFeedback, 0);
      p.set_f32(field::kSweepRate, 0);
      p.set_f32(field::kSweepRange, 0);
      p.set_f32(field::kSweepFrequency, 800);
    });
  };
  auto centre = make();
  // At its centre the band-pass passes the 0.5 sine at unity gain.
  EXPECT_NEAR(settled_peak(centre.run(sine(800, kRate))), 0.5, 0.005);
  // Q 3: an octave above lies at 20 log10(1 / sqrt(1 + Q^2 (2 - 1/2)^2)).
  auto above = make();
  // This is 1/sqrt(21.25), about 0.217.
  const double expected = 1 / std::sqrt(1 + 9 * 1.5 * 1.5);
  EXPECT_NEAR(settled_peak(above.run(sine(1600, kRate))) / 0.5, expected, 0.01);
}

TEST(EffectDsp, PhaserStagesPassEveryFrequencyWithoutSweep) {
  // With dry 0, the all-pass stages alone must keep the amplitude at 0.5 for every probe.
  for (double probe : {200.0, 1000.0, 5000.0}) {
    Rig rig(EffectType::kPhaser, 1, [](EffectParameters& p) {
      p.set_f32(field::kSweepDry, 0);
      p.set_f32(field::kSweepWet, 1);
      p.set_f32(field::kSweepRate, 0);
      p.set_f32(field::kSweepRange, 0);
    });
    EXPECT_NEAR(settled_peak(rig.run(sine(probe, kRate))), 0.5, 0.005) << probe;
  }
  // With the dry signal mixed in, the output cancels where the four stages
  // turn the phase by 180 degrees: somewhere a notch appears.
  double deepest = 1;
  // Runs 116 probes from 100 to 2975 Hz, each for 9600 frames (0.2 s) on a fresh rig, and keeps
  // the lowest settled peak.
  for (double probe = 100; probe < 3000; probe += 25) {
    Rig mixed(EffectType::kPhaser, 1, [](EffectParameters& p) {
      p.set_f32(field::kSweepWet, 1);
      p.set_f32(field::kSweepRate, 0);
      p.set_f32(field::kSweepRange, 0);
    });
    deepest = std::min(deepest, settled_peak(mixed.run(sine(probe, 9600))));
  }
  // The notch must bring some probe below 0.1, which is a fifth of the input amplitude.
  EXPECT_LT(deepest, 0.1);
}

TEST(EffectDsp, ChorusWithoutSweepDelaysByTheMinimum) {
  Rig rig(EffectType::kChorus, 2, [](EffectParameters& p) {
    p.set_f32(field::kChorusDry, 0);
    p.set_f32(field::kChorusWet, 1);
    p.set_f32(field::kChorusRate, 0);
    // Only channel 0 is selected, so channel 1 keeps its 0.75.
    p.set_i32(field::kChorusChannels, 1);
  });
  auto in = impulse(1000, 2, 0);
  in[1] = 0.75f;
  auto out = rig.run(in);
  // 240 samples is a whole number, so the impulse lands on one frame with no interpolation spread.
  const int delay = 5 * kRate / 1000;  // 5 ms
  for (int i = 0; i < 1000; ++i) ASSERT_FLOAT_EQ(out[static_cast<size_t>(2 * i)], i == delay ? 1.0f : 0.0f) << i;
  EXPECT_FLOAT_EQ(out[1], 0.75f);  // the unselected channel is untouched
}

TEST(EffectDsp, DistortionFollowsItsShaper) {
  // The defaults give a drive factor of 5 (1 * 4 + 1), dry 0.8, wet 0.2 and volume 1, which the
  // reference below uses.
  Rig rig(EffectType::kDistortion, 1, [](EffectParameters& p) { p.set_f32(field::kDistFeedback, 0.3f); });
  auto in = sine(440, 480);
  auto out = rig.run(in);
  double state = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    // The reference keeps its state in double, hence the 1e-5 tolerance.
    const double shaped = std::tanh((in[i] + state * 0.3) * 5);
    state = shaped;
    ASSERT_NEAR(out[i], (in[i] * 0.8 + shaped * 0.2) * 1.0, 1e-5) << i;
  }
}

TEST(EffectDsp, CompressorReducesAboveTheThresholdByTheRatio) {
  // Uses the default threshold of -12 dB and ratio of 4, plus the 2 dB gain set here.
  Rig rig(EffectType::kCompressor, 1, [](EffectParameters& p) { p.set_f32(field::kCompGain, 2); });
  auto out = rig.run(std::vector<float>(kRate, 0.5f));
  const double level = db(0.5);
  // For 0.5 (-6.02 dB), 5.98 / 4 - 12 gives -10.50 dB, a reduction of -4.49 dB; with +2 dB the
  // output is about 0.376.
  const double reduction = (level + 12) / 4 - 12 - level;
  EXPECT_NEAR(out.back(), 0.5 * std::pow(10, (reduction + 2) / 20), 1e-4);
  Rig quiet(EffectType::kCompressor, 1);
  // 0.1 is -20 dB, below the threshold, so with the default gain of 0 dB it passes unchanged.
  EXPECT_NEAR(quiet.run(std::vector<float>(kRate, 0.1f)).back(), 0.1f, 1e-6);  // below -12 dB
}

TEST(EffectDsp, EchoCrossesOnlyOnStereo) {
  auto make = [](int channels) {
    return Rig(EffectType::kEcho, channels, [](EffectParameters& p) {
      p.set_f32(field::kEchoDry, 0);
      p.set_f32(field::kEchoWet, 1);
      p.set_f32(field::kEchoFeedback, 0.5f);
      p.set_f32(field::kEchoDelay, 1.0f / 64);  // 750 samples, exact
    });
  };
  // d is 750 frames; on stereo the impulse returns as 1 on the left at d, 0.5 on the right at 2d,
  // and 0.25 on the left at 3d.
  const int d = kRate / 64;
  auto stereo = make(2).run(impulse(4 * d, 2, 0));
  auto at = [](const std::vector<float>& v, int channels, int frame, int ch) {
    return v[static_cast<size_t>(frame * channels + ch)];
  };
  EXPECT_FLOAT_EQ(at(stereo, 2, d, 0), 1.0f);
  EXPECT_FLOAT_EQ(at(stereo, 2, 2 * d, 1), 0.5f);   // the left echo returns on the right
  EXPECT_FLOAT_EQ(at(stereo, 2, 2 * d, 0), 0.0f);
  EXPECT_FLOAT_EQ(at(stereo, 2, 3 * d, 0), 0.25f);  // and back
  auto three = make(3).run(impulse(4 * d, 3, 0));
  // With three channels the left echo comes back on the left at half level.
  EXPECT_FLOAT_EQ(at(three, 3, 2 * d, 0), 0.5f);    // no crossing on three channels
  EXPECT_FLOAT_EQ(at(three, 3, 2 * d, 1), 0.0f);
}

TEST(EffectDsp, FreeverbFreezeKeepsItsTailWithoutTakingInput) {
  auto make = [] { return Rig(EffectType::kFreeverb, 2, [](EffectParameters& p) { p.set_f32(field::kVerbDry, 0); }); };
  // Both rigs are fed the same history, so their reverb state is identical before freezing.
  Rig a = make(), b = make();
  auto noise = sine(440, 4800, 2);
  a.run(noise);
  b.run(noise);
  // Freeze is set on each rig's parameters and is read at the next process() call.
  for (Rig* rig : {&a, &b}) rig->parameters.set_i32(field::kVerbFreeze, 1);
  auto silent_in = a.run(std::vector<float>(kRate * 4, 0.0f));  // two seconds
  auto loud_in = b.run(sine(1000, kRate * 2, 2, 0.9));
  // Identical outputs for silence and for a 0.9 sine show that the frozen reverb ignores its
  // input.
  EXPECT_EQ(silent_in, loud_in);  // input gain 0
  auto peak_between = [](const std::vector<float>& v, double from_s, double to_s) {
    double peak = 0;
    // Converts seconds to interleaved sample indexes: seconds times 48000 times two channels.
    for (auto i = static_cast<size_t>(from_s * kRate * 2); i < static_cast<size_t>(to_s * kRate * 2); ++i) {
      peak = std::max(peak, double{std::fabs(v[i])});
    }
    return peak;
  };
  const double early = peak_between(silent_in, 0, 0.2);
  EXPECT_GT(early, 0.01);
  // The last 0.2 s of the two frozen seconds must keep at least 80% of the early peak.
  EXPECT_GT(peak_between(silent_in, 1.8, 2.0), early * 0.8);  // no decay
  Rig normal = make();
  normal.run(noise);
  auto tail = normal.run(std::vector<float>(kRate * 4, 0.0f));
  // Without freeze, the same tail falls below 1% of its early peak.
  EXPECT_LT(peak_between(tail, 1.8, 2.0), peak_between(tail, 0, 0.2) * 0.01);
}

// NaN and infinite delays must not become line indexes (UBSan flags the
// conversion); they fall back to the shortest delay.
TEST(EffectDsp, NonFiniteDelaysStayInsideTheLines) {
  // NaN and both infinities are tried as the echo delay and as each chorus sweep field.
  const float kBad[] = {std::nanf(""), INFINITY, -INFINITY};
  for (float bad : kBad) {
    Rig echo(EffectType::kEcho, 2, [&](EffectParameters& p) { p.set_f32(field::kEchoDelay, bad); });
    auto out = echo.run(impulse(16, 2));
    // The echo output must stay finite, while the chorus runs only have to complete.
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
    for (int f : {field::kChorusMinSweep, field::kChorusMaxSweep, field::kChorusRate}) {
      Rig chorus(EffectType::kChorus, 2, [&](EffectParameters& p) { p.set_f32(f, bad); });
      chorus.run(impulse(16, 2));
    }
  }
  // NaN goes to the lowest bound, infinity to the highest, and an in-range value is kept.
  EXPECT_EQ(clamp_delay(std::nan(""), 1, 100), 1);
  EXPECT_EQ(clamp_delay(INFINITY, 1, 100), 100);
  EXPECT_EQ(clamp_delay(12.5, 1, 100), 12.5);
}

}  // namespace
}  // namespace qa::testing
