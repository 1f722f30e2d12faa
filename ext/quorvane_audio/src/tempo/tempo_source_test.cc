// The tempo channel: WSOLA sizes, pass-through, stretch, pitch and rate,
// seeking, push sources and the end.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio_fixtures.h"
#include "src/core/channel_read.h"
#include "src/tempo/tempo_source.h"
#include "tests/buffer_source.h"
#include "tests/engine_fixture.h"

namespace qa::testing {
namespace {

using testing::buffer_channel;
using testing::sine_frames;
using testing::zero_crossing_frequency;

// The decode flag lets the test pull frames itself; the channel object is returned so tests can
// store attributes and reach the source directly.
std::shared_ptr<Channel> tempo_over(const Channel& source) {
  const uint32_t handle = QA_FX_TempoCreate(source.handle(), TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT);
  EXPECT_NE(handle, 0u) << QA_ErrorGetCode();
  return test_hooks::channel(handle);
}

// Root mean square of samples [from, to), with channels counted together; the range must not be
// empty.
double rms(const std::vector<float>& samples, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double{samples[i]} * samples[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// The largest change between a sample and the same channel's sample one frame earlier. A click at
// a segment join shows as a step far above that of a smooth sine.
double largest_step(const std::vector<float>& samples, int channels) {
  double step = 0;
  for (size_t i = static_cast<size_t>(channels); i < samples.size(); ++i) {
    step = std::max(step, double{std::fabs(samples[i] - samples[i - static_cast<size_t>(channels)])});
  }
  return step;
}

// Window is rate/25 rounded down to even, overlap rate/50 and search rate*12/1000 truncated, with
// rates below 8000 taken as 8000. So 44100 gives 1764, 882 and 529, and 4000 gives the same as
// 8000.
TEST(TempoChannel, SizesFollowTheSourceRate) {
  struct Case { int rate, window, overlap, search; };
  const Case kCases[] = {{48000, 1920, 960, 576}, {44100, 1764, 882, 529}, {8000, 320, 160, 96},
                         {4000, 320, 160, 96}, {22050, 882, 441, 264}};
  for (const auto& c : kCases) {
    WsolaSizes sizes = WsolaSizes::for_rate(c.rate);
    EXPECT_EQ(sizes.window, c.window) << c.rate;
    EXPECT_EQ(sizes.overlap, c.overlap) << c.rate;
    EXPECT_EQ(sizes.search, c.search) << c.rate;
    EXPECT_EQ(sizes.window, 2 * sizes.overlap);
  }
  // Six source channels map down to two, while the rate and the sizes follow the source.
  auto source = buffer_channel(44100, 6, std::vector<float>(60, 0.0f));
  auto tempo = tempo_over(*source);
  EXPECT_EQ(tempo->channel_count, 2);
  EXPECT_EQ(tempo->rate, 44100);
  EXPECT_EQ(static_cast<TempoSource&>(*tempo->source).sizes().window, 1764);
}

TEST(TempoChannel, LengthFormula) {
  struct Case { double tempo, tempo_rate; int64_t expected; };
  // A tempo rate near 0 gives a length beyond any count: none.
  const Case kCases[] = {{0, 0, 48000},    {100, 0, 24000}, {-50, 0, 96000},
                         {0, 96000, 24000}, {-100, 0, -1},   {0, 1e-30, -1}};
  // Tempo -50 halves the divisor, giving 96000; a 96000 tempo rate at 48000 doubles it, giving
  // 24000; tempo -100 makes it 0.
  for (const auto& c : kCases) EXPECT_EQ(tempo_length(48000, c.tempo, c.tempo_rate, 48000), c.expected) << c.tempo;
  EXPECT_EQ(tempo_length(-1, 0, 0, 48000), -1);
}

TEST(TempoChannel, NeutralSettingsPassTheSourceThroughUnchanged) {
  const auto input = sine_frames(440, 48000, 30000, 2);
  auto source = buffer_channel(48000, 2, input);
  auto tempo = tempo_over(*source);
  EXPECT_EQ(tempo->source->length(*tempo), 30000);
  bool ended = false;
  // The comparison is exact: at neutral settings the stretcher's first-segment path copies source
  // frames unchanged.
  EXPECT_EQ(read_to_end(*tempo, &ended), input);
  EXPECT_TRUE(ended);
}

TEST(TempoChannel, TempoHundredHalvesTheLengthKeepingPitchAndLevel) {
  const int rate = 48000;
  const auto input = sine_frames(440, rate, rate * 2, 2);
  auto source = buffer_channel(rate, 2, input);
  auto tempo = tempo_over(*source);
  tempo->tempo.store(100);
  EXPECT_EQ(tempo->source->length(*tempo), rate);
  bool ended = false;
  auto out = read_to_end(*tempo, &ended);
  ASSERT_TRUE(ended);
  // Tempo 100 gives stretch 2 and ratio 1, so the stretch runs first and only the length halves.
  EXPECT_NEAR(static_cast<double>(out.size() / 2), rate, 0.02 * rate);
  EXPECT_NEAR(zero_crossing_frequency(out, 2, rate), 440, 5);
  // No clicks at the segment joins, and the level is kept.
  EXPECT_LT(largest_step(out, 2), 0.06);
  // The first 1000 and last 2000 stereo frames are left out of the level comparison.
  EXPECT_NEAR(rms(out, 2000, out.size() - 4000), rms(input, 0, input.size()), 0.05 * rms(input, 0, input.size()));
}

TEST(TempoChannel, PitchTwelveDoublesTheFrequencyKeepingTheLength) {
  const int rate = 44100;
  const auto input = sine_frames(300, rate, rate, 1);
  auto source = buffer_channel(rate, 1, input);
  auto tempo = tempo_over(*source);
  // Pitch 12 gives ratio 2 and stretch 0.5; a ratio above 1 puts the resampler first, and the
  // length stays 44100.
  tempo->pitch.store(12);
  EXPECT_EQ(tempo->source->length(*tempo), rate);
  auto out = read_to_end(*tempo);
  EXPECT_NEAR(static_cast<double>(out.size()), rate, 0.03 * rate);
  EXPECT_NEAR(zero_crossing_frequency(out, 1, rate), 600, 6);
  EXPECT_LT(largest_step(out, 1), 0.1);
}

// Pitch and rate set while a neutral channel plays: the frames already read
// from the source go on, whichever side of the resampler the stretch takes.
TEST(TempoChannel, SettingsChangedWhilePlayingKeepTheSignalWhole) {
  struct Case { int rate, channels; float tempo, pitch, tempo_rate; double frequency; };
  // Expected frequencies are 440 × 2^(P/12). Pitch -4 keeps the ratio below 1, so stretching stays
  // first. The last case changes only the tempo rate, 33075/22050 = 1.5.
  const Case kCases[] = {{48000, 2, 50, 3, 0, 440 * 1.189207}, {44100, 1, 0, 7, 0, 440 * 1.498307},
                         {44100, 2, 0, -4, 0, 440 * 0.793701}, {22050, 1, 0, 0, 33075, 440 * 1.5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "pitch " << c.pitch << " tempo " << c.tempo << " rate " << c.tempo_rate);
    const int64_t length = c.rate * 2;
    auto source = buffer_channel(c.rate, c.channels, sine_frames(440, c.rate, length, c.channels));
    auto tempo = tempo_over(*source);
    // An odd frame count read at neutral settings, so the stretcher is still before its first
    // window when the attributes change and the order can switch with frames held.
    const int64_t neutral = c.rate / 4 + 7;
    std::vector<float> out(static_cast<size_t>(neutral * c.channels));
    ASSERT_EQ(read_channel(*tempo, out.data(), neutral).frames, neutral);
    tempo->tempo.store(c.tempo);
    tempo->pitch.store(c.pitch);
    tempo->tempo_rate.store(c.tempo_rate);
    bool ended = false;
    auto rest = read_to_end(*tempo, &ended);
    EXPECT_TRUE(ended);
    // The source frames left, divided by the speed (1 + T/100) × F/rate, give the expected output
    // frames; pitch does not enter.
    const double speed = (1 + c.tempo / 100.0) * (c.tempo_rate > 0 ? c.tempo_rate / c.rate : 1.0);
    EXPECT_NEAR(static_cast<double>(rest.size()) / c.channels, static_cast<double>(length - neutral) / speed,
                0.03 * c.rate);
    EXPECT_NEAR(zero_crossing_frequency(rest, c.channels, c.rate), c.frequency, 0.01 * c.frequency);
    out.insert(out.end(), rest.begin(), rest.end());
    // The joined output must show no step where the settings changed.
    EXPECT_LT(largest_step(out, c.channels), 0.1);
  }
}

TEST(TempoChannel, TempoRateDoublesSpeedAndPitch) {
  const int rate = 22050;
  auto source = buffer_channel(rate, 1, sine_frames(200, rate, rate, 1));
  auto tempo = tempo_over(*source);
  // A tempo rate of twice the channel rate gives ratio 2 and stretch 1, so speed and frequency
  // both double, from 200 to 400 Hz.
  tempo->tempo_rate.store(2.0f * rate);
  EXPECT_EQ(tempo->source->length(*tempo), rate / 2);
  auto out = read_to_end(*tempo);
  EXPECT_NEAR(static_cast<double>(out.size()), rate / 2.0, 2);
  EXPECT_NEAR(zero_crossing_frequency(out, 1, rate), 400, 2);
}

TEST(TempoChannel, SlowestTempoStillAdvances) {
  const int rate = 8000;
  auto source = buffer_channel(rate, 1, sine_frames(100, rate, rate, 1));
  auto tempo = tempo_over(*source);
  // Tempo -94.9 gives stretch 0.051, just above the 0.05 floor that step applies to the read
  // advance. Each 160-frame overlap therefore advances the input by about 8 frames.
  tempo->tempo.store(-94.9f);
  bool ended = false;
  auto out = read_to_end(*tempo, &ended);
  EXPECT_TRUE(ended);
  // Every window but the last is stretched; the last is flushed as it is.
  const double stretch = 1 - 0.949;
  // 320 is the window at 8000 Hz, the most the flush can leave unstretched.
  EXPECT_GT(static_cast<double>(out.size()), (rate - 320) / stretch);
  EXPECT_LT(static_cast<double>(out.size()), rate / stretch + 320);
}

TEST(TempoChannel, SeekMovesTheSourceToTheSameFrameWhateverTheTempo) {
  const int rate = 48000;
  auto source = buffer_channel(rate, 2, sine_frames(440, rate, rate * 3, 2));
  auto tempo = tempo_over(*source);
  tempo->tempo.store(50);
  std::vector<float> piece(960 * 2);
  read_channel(*tempo, piece.data(), 960);
  {
    std::lock_guard guard(tempo->lock);
    // The seek frame counts source frames, whatever the tempo; the test holds the tempo channel's
    // lock around the call.
    ASSERT_TRUE(tempo->source->seek(*tempo, 2 * rate));
  }
  EXPECT_EQ(static_cast<testing::BufferSource&>(*source->source).position(), 2 * rate);
  EXPECT_EQ(source->position.load(), 2 * rate);
  // What is left is one second of source at 1.5 times the speed.
  auto rest = read_to_end(*tempo);
  EXPECT_NEAR(static_cast<double>(rest.size() / 2), rate / 1.5, 0.03 * rate);
}

TEST(TempoChannel, PushSourcePlaysWhatIsPushedAndStalls) {
  const uint32_t push = QA_StreamCreate(48000, 2, TONIX_SAMPLE_FLOAT | TONIX_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  ASSERT_NE(push, 0u);
  auto tempo = tempo_over(*test_hooks::channel(push));
  tempo->tempo.store(25);
  // At tempo 25 (speed 1.25), 24000 pushed frames should give about 19200 output frames.
  testing::put_constant(push, 2, 24000, 0.25f);
  std::vector<float> piece(480 * 2);
  int64_t produced = 0;
  for (int i = 0; i < 200; ++i) {
    ChannelReadResult read = read_channel(*tempo, piece.data(), 480);
    ASSERT_FALSE(read.ended);
    if (read.frames == 0) break;
    produced += read.frames;
  }
  // At 48000 a step waits for window + search + q held frames (1920 + 576). About 2500 source
  // frames, some 2000 output frames, stay unused when the input stalls.
  EXPECT_GT(produced, 24000 / 1.25 - 3000);  // all but the window kept for the next step
  // An empty push source is not an end: the read returns zero frames with ended false.
  EXPECT_EQ(read_channel(*tempo, piece.data(), 480).frames, 0);  // stalled, not ended
  testing::put_constant(push, 2, 4800, 0.25f);
  EXPECT_GE(QA_StreamPutData(push, nullptr, TONIX_STREAMPROC_END), 0);
  bool ended = false;
  auto rest = read_to_end(*tempo, &ended);
  EXPECT_TRUE(ended);
  // Once the end is signalled, the held frames are flushed, so all 28800 pushed frames make about
  // 23040 in total.
  EXPECT_NEAR(static_cast<double>(produced + static_cast<int64_t>(rest.size() / 2)), 28800 / 1.25, 1000);
}

TEST(TempoChannel, TempoRateRange) {
  auto source = buffer_channel(48000, 2, sine_frames(440, 48000, 4800, 2));
  const uint32_t tempo = tempo_over(*source)->handle();
  struct Case { float value; int error; };
  // 0 means the channel's own rate. Values above 384000, negative or infinite are refused with
  // ILLPARAM, and the call returns 0.
  const Case kCases[] = {{0, 0}, {1, 0}, {384000, 0}, {384001, TONIX_ERROR_ILLPARAM}, {1e9f, TONIX_ERROR_ILLPARAM},
                         {-1, TONIX_ERROR_ILLPARAM}, {std::numeric_limits<float>::infinity(), TONIX_ERROR_ILLPARAM}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(QA_ChannelSetAttribute(tempo, TONIX_ATTRIB_TEMPO_FREQ, c.value), c.error == 0 ? 1 : 0);
    EXPECT_EQ(QA_ErrorGetCode(), c.error);
  }
}

TEST(TempoChannel, HighRatioCostsTimeNotMemory) {
  // 3840 source frames per output frame: a read once reserved and zeroed
  // every source frame it would need at once (here 500 MB).
  const uint32_t push = QA_StreamCreate(100, 2, TONIX_SAMPLE_FLOAT | TONIX_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  ASSERT_NE(push, 0u);
  auto tempo = tempo_over(*test_hooks::channel(push));
  // On a 100 Hz stream, 384000 makes ratio 3840, the most the range allows.
  ASSERT_TRUE(QA_ChannelSetAttribute(tempo->handle(), TONIX_ATTRIB_TEMPO_FREQ, 384000));
  testing::put_constant(push, 2, 4096, 0.25f);
  std::vector<float> out(16384 * 2);
  const int64_t before = peak_resident_bytes();
  // The byte count asks for 16384 stereo float frames. With only 4096 frames pushed, any output
  // passes; the check is that peak memory stays under 64 MB because pull_resampled caps each
  // request.
  EXPECT_GT(QA_ChannelGetData(tempo->handle(), out.data(), TONIX_DATA_FLOAT | 16384 * 8), 0);
  EXPECT_LT(peak_resident_bytes() - before, int64_t{64} << 20);
}

TEST(TempoChannel, CreationErrors) {
  testing::open_manual_device(1);
  const uint32_t playing = testing::float_stream(48000, 2);
  // A stream created without the decode flag cannot be a tempo source.
  EXPECT_EQ(QA_FX_TempoCreate(playing, 0), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_DECODE);
  // A value that is not a channel handle is refused with a handle error.
  EXPECT_EQ(QA_FX_TempoCreate(0x7777, 0), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
}

TEST(TempoChannel, FreedSourceEndsTheTempoChannel) {
  auto source = buffer_channel(48000, 2, sine_frames(440, 48000, 48000, 2));
  auto tempo = tempo_over(*source);
  tempo->tempo.store(30);
  std::vector<float> piece(480 * 2);
  ASSERT_GT(read_channel(*tempo, piece.data(), 480).frames, 0);
  // After the free, find_channel fails, so pull_source reports the source gone and the channel
  // ends.
  ASSERT_EQ(QA_StreamFree(source->handle()), 1);
  bool ended = false;
  read_to_end(*tempo, &ended);
  EXPECT_TRUE(ended);
  // Length also falls back to -1 once the source is gone.
  EXPECT_EQ(tempo->source->length(*tempo), -1);
}

TEST(TempoChannel, PlaysOnADeviceThroughItsDecoderThread) {
  testing::open_manual_device(1);
  auto source = buffer_channel(48000, 2, std::vector<float>(48000 * 2, 0.25f));
  // Created without the decode flag, the tempo channel can play on the device.
  const uint32_t tempo = QA_FX_TempoCreate(source->handle(), 0);
  ASSERT_NE(tempo, 0u);
  ASSERT_EQ(QA_ChannelPlay(tempo, 0), 1) << QA_ErrorGetCode();
  auto channel = test_hooks::channel(tempo);
  // Waits up to about a second for the decoder thread to buffer 4800 frames before rendering.
  for (int i = 0; i < 200 && channel->ring_frames() < 4800; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto period = test_hooks::render_device(1, 480);
  ASSERT_EQ(period.size(), 960u);
  // At neutral settings the constant 0.25 source comes through unchanged.
  EXPECT_FLOAT_EQ(period[100], 0.25f);
}

}  // namespace
}  // namespace qa::testing
