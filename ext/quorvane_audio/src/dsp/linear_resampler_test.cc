/*
 * Checks LinearResampler against the properties callers rely on. At equal rates it passes input
 * through exactly, and required_input(n) frames always yield exactly n output frames. Splitting
 * the input differently never changes the output, and every channel count matches a mono run. Each
 * output equals the linear interpolation written out by hand, and adding into a stereo buffer
 * equals adding the written frames. A rate change keeps the read position, and invalid settings
 * are refused. Two helpers support the tests: noise gives reproducible input, and run_chunked
 * drives the resampler in cycled piece sizes and collects everything it produces.
 */
#include "src/dsp/linear_resampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace qa::testing {
namespace {

// Draws frames x channels interleaved samples in [-1, 1) from a generator seeded with `seed`, so a
// given seed always gives the same input.
std::vector<float> noise(int64_t frames, int channels, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> out(static_cast<size_t>(frames * channels));
  for (auto& v : out) v = value(generator);
  return out;
}

// Feeds `input` in pieces of the given sizes (cycled) and collects all output.
std::vector<float> run_chunked(LinearResampler& resampler, const std::vector<float>& input, int channels,
                               const std::vector<int64_t>& pieces) {
  std::vector<float> output;
  std::vector<float> scratch;
  const int64_t frames = static_cast<int64_t>(input.size()) / channels;
  int64_t offset = 0;
  // `i` walks the piece sizes cyclically. With 1000 frames and {480, 7, 1, 512} the pieces come
  // out as 480, 7, 1, 512, and the last one ends exactly at the end of the input.
  for (size_t i = 0; offset < frames; ++i) {
    int64_t n = std::min(pieces[i % pieces.size()], frames - offset);
    // Each call gets room for four output frames per input frame plus eight. The ratios used here
    // need at most about three (11025 -> 32000 gives about 2.9).
    scratch.assign(static_cast<size_t>((n * 4 + 8) * channels), 0.0f);
    auto progress = resampler.process(input.data() + offset * channels, n, scratch.data(), n * 4 + 8);
    // Every call must take the whole piece offered; only the number of frames produced may vary
    // from call to call.
    EXPECT_EQ(progress.consumed, n);
    // Only the frames reported as produced are kept; the rest of `scratch` stays zero and is
    // dropped.
    output.insert(output.end(), scratch.begin(), scratch.begin() + progress.produced * channels);
    offset += n;
  }
  return output;
}

// At equal rates the output must equal the input bit for bit from the first frame, with no delay,
// for 1, 2 and 8 channels and any piece sizes.
TEST(LinearResampler, RatioOneIsAnExactPassThroughWithoutLatency) {
  for (int channels : {1, 2, 8}) {
    LinearResampler resampler;
    ASSERT_TRUE(resampler.setup(channels, 44100, 44100));
    auto input = noise(1000, channels, 1);
    // At ratio 1 no extra input is asked for: 480 output frames need exactly 480 input frames.
    EXPECT_EQ(resampler.required_input(480), 480);
    auto output = run_chunked(resampler, input, channels, {480, 7, 1, 512});
    EXPECT_EQ(output, input);
  }
  LinearResampler by_ratio;
  // A ratio can also be given directly: set up with rates 1 and 1, then override them with
  // set_ratio.
  ASSERT_TRUE(by_ratio.setup(2, 1, 1));
  ASSERT_TRUE(by_ratio.set_ratio(1.0));
  auto input = noise(300, 2, 2);
  EXPECT_EQ(run_chunked(by_ratio, input, 2, {300}), input);
}

// For each rate pair, feeding exactly required_input(n) frames must fill the capacity n and use up
// all that input. Over 50 periods this shows that a caller pulling fixed periods never drifts or
// leaves frames behind.
TEST(LinearResampler, RequiredInputYieldsExactlyNFrames) {
  struct Rates {
    int64_t in, out;
  };
  const Rates cases[] = {{44100, 48000}, {48000, 44100}, {8000, 48000}, {96000, 44100}, {22050, 22051}, {100, 48000}};
  for (const auto& rates : cases) {
    SCOPED_TRACE(std::to_string(rates.in) + " -> " + std::to_string(rates.out));
    LinearResampler resampler;
    ASSERT_TRUE(resampler.setup(2, rates.in, rates.out));
    for (int period = 0; period < 50; ++period) {
      // Period lengths cycle through 441 to 445, so the fractional position differs from period to
      // period.
      int64_t n = 441 + period % 5;
      int64_t m = resampler.required_input(n);
      auto input = noise(m, 2, static_cast<unsigned>(period));
      // The buffer holds 16 spare frames, but process is only told about n, so producing exactly n
      // frames shows the capacity limit is honoured.
      std::vector<float> output(static_cast<size_t>((n + 16) * 2));
      auto progress = resampler.process(input.data(), m, output.data(), n);
      ASSERT_EQ(progress.produced, n);
      ASSERT_EQ(progress.consumed, m);
    }
  }
}

// One call over 5000 frames and many calls with pieces of 1, 3, 17, 256, 2 and 999 frames must
// give float vectors that are exactly equal.
TEST(LinearResampler, SplittingTheInputChangesNothing) {
  for (double ratio : {0.46, 1.088, 2.18, 0.9187}) {
    SCOPED_TRACE(ratio);
    auto input = noise(5000, 2, 3);
    LinearResampler whole, split;
    ASSERT_TRUE(whole.setup(2, 1, 1) && whole.set_ratio(ratio));
    ASSERT_TRUE(split.setup(2, 1, 1) && split.set_ratio(ratio));
    auto one_call = run_chunked(whole, input, 2, {5000});
    auto many_calls = run_chunked(split, input, 2, {1, 3, 17, 256, 2, 999});
    EXPECT_EQ(one_call, many_calls);
  }
}

// Mono and stereo have loops of their own: every channel count must give
// each channel what a mono run of the same samples gives.
TEST(LinearResampler, EveryChannelCountInterpolatesAlike) {
  struct Rates { int64_t in, out; };
  for (Rates rates : {Rates{44100, 48000}, Rates{48000, 22050}, Rates{11025, 32000}}) {
    SCOPED_TRACE(::testing::Message() << rates.in << " -> " << rates.out);
    const auto mono_input = noise(3000, 1, 5);
    LinearResampler mono;
    ASSERT_TRUE(mono.setup(1, rates.in, rates.out));
    const auto expected = run_chunked(mono, mono_input, 1, {1, 3, 17, 256, 2});
    for (int channels : {2, 3, 8}) {
      SCOPED_TRACE(channels);
      std::vector<float> input;
      // Each mono sample is repeated in every channel, so every channel of the result must match
      // the mono result.
      for (float value : mono_input) input.insert(input.end(), static_cast<size_t>(channels), value);
      LinearResampler resampler;
      ASSERT_TRUE(resampler.setup(channels, rates.in, rates.out));
      const auto output = run_chunked(resampler, input, channels, {1, 3, 17, 256, 2});
      ASSERT_EQ(output.size(), expected.size() * static_cast<size_t>(channels));
      for (size_t i = 0; i < output.size(); ++i) {
        // Output sample i belongs to frame i / channels, whose mono counterpart is expected[i /
        // channels].
        ASSERT_EQ(output[i], expected[i / static_cast<size_t>(channels)]) << "sample " << i;
      }
    }
  }
}

// Output k lies at input position k x in / out: every output equals the
// interpolation written out, whether the weight is looked up (small
// denominators) or computed, and whether stereo frames go two at a time.
TEST(LinearResampler, OutputsFollowTheInterpolation) {
  struct Rates { int64_t in, out; };
  for (Rates rates : {Rates{44100, 48000}, Rates{22050, 48000}, Rates{48000, 44100}, Rates{44100, 44101}}) {
    // The rates are reduced to lowest terms. For 44100 -> 48000 the gcd is 300, so each output
    // steps 147/160 of an input frame.
    const int64_t divisor = std::gcd(rates.in, rates.out);
    const int64_t step = rates.in / divisor, denominator = rates.out / divisor;
    for (int channels : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << rates.in << " -> " << rates.out << ", " << channels << " channels");
      const auto input = noise(2000, channels, 11);
      LinearResampler resampler;
      ASSERT_TRUE(resampler.setup(channels, rates.in, rates.out));
      const auto output = run_chunked(resampler, input, channels, {2000});
      ASSERT_GT(output.size(), size_t{1000});
      for (size_t k = 0; k < output.size() / static_cast<size_t>(channels); ++k) {
        // Output k sits at input position k x step / denominator. For 44100 -> 48000 and k = 10
        // that is 1470/160: whole 9, fraction 30.
        const int64_t whole = static_cast<int64_t>(k) * step / denominator;
        const int64_t fraction = static_cast<int64_t>(k) * step % denominator;
        // ASSERT_EQ compares exactly, so the weight is formed as fraction times the reciprocal of
        // the denominator, in double, then rounded to float. For 30/160 it is 0.1875.
        const float t = static_cast<float>(static_cast<double>(fraction) * (1.0 / static_cast<double>(denominator)));
        for (int c = 0; c < channels; ++c) {
          const float a = input[static_cast<size_t>(whole * channels + c)];
          const float expected =
              fraction == 0 ? a : a + (input[static_cast<size_t>((whole + 1) * channels + c)] - a) * t;
          ASSERT_EQ(output[k * static_cast<size_t>(channels) + static_cast<size_t>(c)], expected) << "output " << k;
        }
      }
    }
  }
}

// Linear interpolation of the ramp 0, 1, 2, ... reproduces the position itself, so output k must
// be k x ratio within float rounding, from the first output onwards.
TEST(LinearResampler, RampsComeOutExact) {
  for (double ratio : {0.46, 1.088, 2.18}) {
    SCOPED_TRACE(ratio);
    LinearResampler resampler;
    ASSERT_TRUE(resampler.setup(1, 1, 1) && resampler.set_ratio(ratio));
    std::vector<float> ramp(4000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    auto output = run_chunked(resampler, ramp, 1, {333});
    ASSERT_GT(output.size(), 1000u);
    for (size_t k = 0; k < output.size(); ++k) ASSERT_NEAR(output[k], k * ratio, 1e-3) << k;
  }
}

TEST(LinearResampler, AddingToStereoEqualsAddingTheWrittenFrames) {
  struct Rates {
    int64_t in, out;
  };
  // 1:1 (pass-through runs), table weights and computed weights.
  const Rates cases[] = {{48000, 48000}, {44100, 48000}, {48000, 44100}, {44100, 44101}};
  for (int channels : {1, 2}) {
    for (const auto& rates : cases) {
      SCOPED_TRACE(std::to_string(channels) + " ch, " + std::to_string(rates.in) + " -> " + std::to_string(rates.out));
      LinearResampler writing, adding;
      ASSERT_TRUE(writing.setup(channels, rates.in, rates.out));
      ASSERT_TRUE(adding.setup(channels, rates.in, rates.out));
      const auto input = noise(3000, channels, 11);
      const float left_gain = 0.7f, right_gain = 0.3f;
      int64_t offset = 0;
      for (int64_t period : {480, 1, 7, 333, 480, 64}) {
        // Start from a non-zero period one frame off a vector boundary.
        std::vector<float> expected = noise(period + 1, 2, static_cast<unsigned>(period));
        // Both buffers start with the same non-zero data, so the adding resampler must add to what
        // is there rather than overwrite it.
        std::vector<float> actual = expected;
        std::vector<float> written(static_cast<size_t>(period * channels));
        const int64_t wanted = writing.required_input(period);
        ASSERT_EQ(wanted, adding.required_input(period));
        // The input must still hold the frames both resamplers will ask for this period.
        ASSERT_LE((offset + wanted) * channels, static_cast<int64_t>(input.size()));
        const float* in = input.data() + offset * channels;
        auto written_progress = writing.process(in, wanted, written.data(), period);
        // The target starts one frame into `actual`. Its first frame must stay as it was, which
        // the memcmp below checks.
        auto added_progress = adding.process_adding_to_stereo(in, wanted, actual.data() + 2, period, left_gain,
                                                              right_gain);
        ASSERT_EQ(written_progress.produced, added_progress.produced);
        ASSERT_EQ(written_progress.consumed, added_progress.consumed);
        for (int64_t i = 0; i < written_progress.produced; ++i) {
          const float left = written[static_cast<size_t>(i * channels)];
          // For mono, channels - 1 is 0, so both sides receive the single channel. For stereo they
          // receive channels 0 and 1.
          const float right = written[static_cast<size_t>(i * channels + channels - 1)];
          expected[static_cast<size_t>(2 * i + 2)] += left * left_gain;
          expected[static_cast<size_t>(2 * i + 3)] += right * right_gain;
        }
        // memcmp compares bits over the whole buffer, including the untouched first frame.
        ASSERT_EQ(std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)), 0);
        // Both resamplers advance by what was consumed, so the next period continues the same
        // input.
        offset += written_progress.consumed;
      }
    }
  }
}

TEST(LinearResampler, RatesChangeInPlaceKeepingThePhase) {
  LinearResampler resampler;
  ASSERT_TRUE(resampler.setup(1, 1, 1) && resampler.set_ratio(0.5));
  std::vector<float> ramp(2000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  std::vector<float> output(4000);
  auto first = resampler.process(ramp.data(), 100, output.data(), 150);  // outputs at 0, 0.5, ... 74.5
  ASSERT_EQ(first.produced, 150);
  ASSERT_TRUE(resampler.set_rates(3, 2));  // 1.5 input frames per output from here on
  // The second call resumes at the first frame the first call did not consume.
  int64_t offset = first.consumed;
  auto second = resampler.process(ramp.data() + offset, 1000, output.data() + 150, 100);
  ASSERT_EQ(second.produced, 100);
  // After output 149 at 74.5 the position has already moved to 75 with the old step of 0.5. The
  // new rates keep that position and step 1.5 from there, giving 75, 76.5, 78 and so on.
  for (int k = 0; k < 100; ++k) ASSERT_NEAR(output[static_cast<size_t>(150 + k)], 75.0 + 1.5 * k, 1e-3) << k;
}

// Zero or nine channels are refused (eight is accepted elsewhere), as are a zero input rate and a
// NaN, infinite or zero ratio.
TEST(LinearResampler, RefusesInvalidSettings) {
  LinearResampler resampler;
  EXPECT_FALSE(resampler.setup(0, 44100, 48000));
  EXPECT_FALSE(resampler.setup(9, 44100, 48000));
  EXPECT_FALSE(resampler.setup(2, 0, 48000));
  // A valid setup still succeeds after refused ones, and the ratio checks below run on a resampler
  // that is set up.
  ASSERT_TRUE(resampler.setup(2, 44100, 48000));
  EXPECT_FALSE(resampler.set_ratio(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(resampler.set_ratio(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(resampler.set_ratio(0.0));
}

}  // namespace
}  // namespace qa::testing
