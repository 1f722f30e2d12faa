// The mix callback on a manual null device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/engine_fixture.h"

namespace qa::testing {
namespace {

// Ten milliseconds at 48000 Hz.
constexpr int kPeriod = 480;

struct Frame {
  float left, right;
};

// Reads one frame of an interleaved stereo period.
Frame frame_at(const std::vector<float>& period, int index) {
  return {period[static_cast<size_t>(2 * index)], period[static_cast<size_t>(2 * index + 1)]};
}

TEST(MixCallback, VolumeAndPan) {
  struct Case {
    float volume, pan;
    int channels;
    Frame expected;
  };
  // Traced through mix_channel: pan -0.5 leaves left at volume 1 and sets right to 1 × 0.5, and
  // pan 1 gives left 1 × 0 and right 1. Six channels on the stereo device take the general path,
  // which keeps the first two.
  const Case cases[] = {
      {1.0f, -0.5f, 2, {1.0f, 0.5f}}, {1.0f, 1.0f, 2, {0.0f, 1.0f}}, {0.5f, 0.0f, 2, {0.5f, 0.5f}},
      {0.8f, 0.0f, 1, {0.8f, 0.8f}},  // mono source: both sides at its volume
      {1.0f, 0.5f, 6, {0.5f, 1.0f}},  // six channels: the first two are heard
  };
  open_manual_device(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.volume << " " << c.pan << " " << c.channels);
    uint32_t stream = float_stream(48000, static_cast<uint32_t>(c.channels));
    auto channel = test_hooks::channel(stream);
    channel->volume.store(c.volume);
    channel->pan.store(c.pan);
    put_constant(stream, c.channels, kPeriod, 1.0f);
    ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
    auto period = test_hooks::render_device(1, kPeriod);
    Frame got = frame_at(period, 100);
    EXPECT_FLOAT_EQ(got.left, c.expected.left);
    EXPECT_FLOAT_EQ(got.right, c.expected.right);
    // Each case frees its stream so the next case renders alone.
    ASSERT_EQ(QA_StreamFree(stream), 1);
  }
}

TEST(MixCallback, MasterVolumeAndClipping) {
  open_manual_device(1);
  uint32_t first = float_stream(48000, 2);
  uint32_t second = float_stream(48000, 2);
  put_constant(first, 2, 2 * kPeriod, 1.0f);
  put_constant(second, 2, 2 * kPeriod, 1.0f);
  ASSERT_EQ(QA_ChannelPlay(first, 0), 1);
  ASSERT_EQ(QA_ChannelPlay(second, 0), 1);
  // Two channels at 1.0 sum to 2.0, which the clamp cuts to 1.0.
  EXPECT_EQ(frame_at(test_hooks::render_device(1, kPeriod), 7).left, 1.0f);  // 2.0 clips
  ASSERT_EQ(QA_StreamFree(second), 1);
  ASSERT_EQ(QA_SetVolume(0.5f), 1);
  // One channel is left at 1.0, scaled by a master volume of 0.5.
  EXPECT_EQ(frame_at(test_hooks::render_device(1, kPeriod), 7).left, 0.5f);
  ASSERT_EQ(QA_SetVolume(0.0f), 1);
  // The stream is refilled because the two earlier renders used up its 960 frames; master 0
  // silences the output, but the channel keeps playing.
  put_constant(first, 2, kPeriod, 1.0f);
  EXPECT_EQ(frame_at(test_hooks::render_device(1, kPeriod), 7).left, 0.0f);
  EXPECT_EQ(QA_ChannelIsActive(first), TONIX_ACTIVE_PLAYING);  // silenced, not stopped
}

TEST(MixCallback, BusyMixLockGivesASilentPeriod) {
  open_manual_device(1);
  uint32_t stream = float_stream(48000, 2);
  put_constant(stream, 2, 4 * kPeriod, 0.5f);
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  {
    // Holding the mix lock makes the callback's try_lock fail, so the period is all zeros and no
    // input is read.
    auto held = test_hooks::hold_mix_lock();
    auto period = test_hooks::render_device(1, kPeriod);
    ASSERT_EQ(period.size(), 2u * kPeriod);
    EXPECT_EQ(period, std::vector<float>(2 * kPeriod, 0.0f));
  }
  EXPECT_EQ(position_of(stream), 0);
  // Once the lock is released, the next period starts at the first frame of data.
  EXPECT_EQ(frame_at(test_hooks::render_device(1, kPeriod), 0).left, 0.5f);
}

TEST(MixCallback, PushStreamStallsResumesAndStopsAfterItsEnd) {
  open_manual_device(1);
  uint32_t stream = float_stream(48000, 2);
  // With an empty ring the read gets 0 frames, and without an end mark the channel stalls.
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  test_hooks::render_device(1, kPeriod);
  EXPECT_EQ(QA_ChannelIsActive(stream), TONIX_ACTIVE_STALLED);
  // The next period takes 480 of these frames, leaving 100.
  put_constant(stream, 2, kPeriod + 100, 0.25f);
  EXPECT_EQ(frame_at(test_hooks::render_device(1, kPeriod), 0).left, 0.25f);
  EXPECT_EQ(QA_ChannelIsActive(stream), TONIX_ACTIVE_PLAYING);
  // After the end mark, the next read falls short and drains the ring, so the channel stops after
  // mixing 100 frames and its position ends at 480 + 100.
  QA_StreamPutData(stream, nullptr, TONIX_STREAMPROC_END);
  auto last = test_hooks::render_device(1, kPeriod);  // 100 frames, then silence
  EXPECT_EQ(frame_at(last, 99).left, 0.25f);
  EXPECT_EQ(frame_at(last, 100).left, 0.0f);
  EXPECT_EQ(QA_ChannelIsActive(stream), TONIX_ACTIVE_STOPPED);
  EXPECT_EQ(position_of(stream), kPeriod + 100);
}

TEST(MixCallback, RateAttributeRoundsAndDrivesThePosition) {
  open_manual_device(1, 44100);
  uint32_t stream = float_stream(48000, 2);
  put_constant(stream, 2, 48000, 0.1f);
  auto channel = test_hooks::channel(stream);
  channel->rate_attribute.store(44100.4f);  // plays at 44100: one frame per device frame
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  // At 1:1, each 441-frame period reads 441 source frames.
  for (int period = 1; period <= 5; ++period) {
    test_hooks::render_device(1, 441);
    EXPECT_EQ(position_of(stream), 441 * period);
  }
  channel->rate_attribute.store(0.0f);  // its own 48000 Hz onto 44100: 480 frames a period
  for (int period = 1; period <= 5; ++period) test_hooks::render_device(1, 441);
  // 441 device frames at 44100 need 441 × 48000 / 44100 = 480 source frames, with 2 frames of
  // leeway for the resampler.
  EXPECT_NEAR(static_cast<double>(position_of(stream) - 5 * 441), 5 * 480.0, 2.0);
}

TEST(MixCallback, RateAttributeBelow100PlaysAt100) {
  open_manual_device(1, 48000);
  uint32_t stream = float_stream(48000, 1);
  put_constant(stream, 1, 1000, 0.1f);
  // mix_channel raises 40 to its 100 Hz floor, so 48 periods read about 48 frames rather than
  // about 19.
  test_hooks::channel(stream)->rate_attribute.store(40.0f);
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  for (int period = 0; period < 48; ++period) test_hooks::render_device(1, 480);
  EXPECT_NEAR(static_cast<double>(position_of(stream)), 48.0, 2.0);  // 0.48 s at 100 Hz
}

TEST(MixCallback, DeviceStopFreezesAndStartResumes) {
  open_manual_device(1);
  uint32_t stream = float_stream(48000, 2);
  put_constant(stream, 2, 4 * kPeriod, 0.5f);
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  test_hooks::render_device(1, kPeriod);
  ASSERT_EQ(QA_Stop(), 1);
  EXPECT_TRUE(test_hooks::render_device(1, kPeriod).empty());  // no callback while stopped
  ASSERT_EQ(QA_Start(), 1);
  test_hooks::render_device(1, kPeriod);
  // Only the two periods rendered while started advanced the position.
  EXPECT_EQ(position_of(stream), 2 * kPeriod);
}

// A compressor whose make-up gain is NaN or overflows puts out NaN or
// infinities (parameters are used as given): its own channel falls silent,
// and every other channel of the device comes out exact.
TEST(MixCallback, NonFiniteSamplesAreSilence) {
  struct Case {
    const char* what;
    float gain_db;
  };
  const Case cases[] = {{"NaN", std::nanf("")}, {"infinite", 1e4f}};
  open_manual_device(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t broken = float_stream(48000, 2);
    uint32_t clean = float_stream(48000, 2);
    put_constant(broken, 2, 4 * kPeriod, 0.25f);
    put_constant(clean, 2, 4 * kPeriod, 0.5f);
    // The make-up gain comes first in the block; the other values are passed as given.
    float block[6] = {c.gain_db, 0, 4, 10, 100, 0};
    const int32_t all_channels = -1;
    // The channel field is an integer held in a float slot, so the bits of -1 are copied in rather
    // than converted.
    std::memcpy(&block[5], &all_channels, 4);
    ASSERT_EQ(QA_FXSetParameters(QA_ChannelSetFX(broken, TONIX_FX_TFX_COMPRESSOR2, 0), block), 1);
    ASSERT_EQ(QA_ChannelPlay(broken, 0), 1);
    ASSERT_EQ(QA_ChannelPlay(clean, 0), 1);
    for (int period = 0; period < 3; ++period) {
      // Every sample is exactly 0.5: the broken channel's non-finite samples become zero before
      // they are added, so only the clean channel is heard.
      EXPECT_EQ(test_hooks::render_device(1, kPeriod), std::vector<float>(2 * kPeriod, 0.5f)) << "period " << period;
    }
    ASSERT_EQ(QA_StreamFree(broken), 1);
    ASSERT_EQ(QA_StreamFree(clean), 1);
  }
}

}  // namespace
}  // namespace qa::testing
