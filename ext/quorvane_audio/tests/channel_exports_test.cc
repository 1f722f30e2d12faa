// The channel lifecycle, with push streams (and a test source for the
// decoder thread) on a manual null device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "src/core/channel.h"
#include "src/devices/channel_lifecycle.h"
#include "tests/engine_fixture.h"

namespace qa::testing {
namespace {

using std::chrono::steady_clock;

// A stream made with no device open is bound to none and stays so after a device opens. Setting
// device -1 then binds it to the open device, here 1.
TEST(Channels, StreamCreatedWithoutADeviceFailsToPlay) {
  uint32_t stream = float_stream(44100, 2);
  EXPECT_EQ(QA_ChannelGetDevice(stream), -1);
  EXPECT_EQ(QA_ChannelPlay(stream, 0), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_START);
  open_manual_device(1);
  EXPECT_EQ(QA_ChannelPlay(stream, 0), 0);  // it still names no device
  ASSERT_EQ(QA_ChannelSetDevice(stream, -1), 1);
  EXPECT_EQ(QA_ChannelGetDevice(stream), 1);
  EXPECT_EQ(QA_ChannelPlay(stream, 0), 1);
}

// A decoding channel has no device. Play, pause and setting a device all fail with DECODE, while
// stop succeeds without error.
TEST(Channels, DecodingChannelsNeitherPlayNorPause) {
  open_manual_device(1);
  uint32_t stream = float_stream(44100, 2, TONIX_STREAM_DECODE);
  EXPECT_EQ(QA_ChannelGetDevice(stream), -1);
  EXPECT_EQ(QA_ChannelPlay(stream, 0), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_DECODE);
  EXPECT_EQ(QA_ChannelPause(stream), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_DECODE);
  EXPECT_EQ(QA_ChannelSetDevice(stream, 1), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_DECODE);
  EXPECT_EQ(QA_ChannelStop(stream), 1);
  EXPECT_EQ(QA_ErrorGetCode(), 0);
}

TEST(Channels, StatesOfAPlayingPushStream) {
  open_manual_device(1);
  uint32_t stream = float_stream(48000, 2);
  EXPECT_EQ(QA_ChannelIsActive(stream), TONIX_ACTIVE_STOPPED);
  // Pausing fails with NOPLAY unless the channel is playing, both before the first play and when
  // already paused.
  EXPECT_EQ(QA_ChannelPause(stream), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOPLAY);
  put_constant(stream, 2, 4800, 0.1f);
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  EXPECT_EQ(QA_ChannelIsActive(stream), TONIX_ACTIVE_PLAYING);
  ASSERT_EQ(QA_ChannelPause(stream), 1);
  EXPECT_EQ(QA_ChannelIsActive(stream), TONIX_ACTIVE_PAUSED);
  EXPECT_EQ(QA_ChannelPause(stream), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOPLAY);
  ASSERT_EQ(QA_ChannelStop(stream), 1);
  EXPECT_EQ(QA_ChannelIsActive(stream), TONIX_ACTIVE_STOPPED);
  EXPECT_EQ(QA_StreamPutData(stream, nullptr, 0), 0);  // stopping drops the queue
}

// Each 480-frame render advances the position by 480, and a paused channel doesn't move. Ending
// the stream reports what is still queued: 4800 − 1440 = 3360 frames × 8 bytes of float stereo.
TEST(Channels, ResumeKeepsThePositionAndRestartRewinds) {
  open_manual_device(1);
  uint32_t stream = float_stream(48000, 2);
  put_constant(stream, 2, 4800, 0.1f);
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  test_hooks::render_device(1, 480);
  test_hooks::render_device(1, 480);
  EXPECT_EQ(position_of(stream), 960);
  ASSERT_EQ(QA_ChannelPause(stream), 1);
  test_hooks::render_device(1, 480);
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  EXPECT_EQ(position_of(stream), 960);
  test_hooks::render_device(1, 480);
  EXPECT_EQ(position_of(stream), 1440);
  ASSERT_EQ(QA_StreamPutData(stream, nullptr, TONIX_STREAMPROC_END), 3360 * 8);
  ASSERT_EQ(QA_ChannelPlay(stream, 1), 1);  // restart: queue emptied, end mark cleared
  EXPECT_EQ(position_of(stream), 0);
  EXPECT_EQ(QA_StreamPutData(stream, nullptr, 0), 0);
  // The queue takes data again, so the restart cleared the end mark.
  EXPECT_EQ(QA_StreamPutData(stream, std::vector<float>(2, 0.f).data(), 8), 8);
}

TEST(Channels, FlagsChangeOnlyLoopAndAutoFree) {
  uint32_t stream = float_stream(44100, 2);
  const uint32_t base = TONIX_SAMPLE_FLOAT;
  // The decode and 8-bit bits in the request are ignored even under a full mask.
  EXPECT_EQ(QA_ChannelFlags(stream, 0x40004 | TONIX_STREAM_DECODE | TONIX_SAMPLE_8BITS, 0xFFFFFFFF),
            base | 0x40004);
  // Clearing LOOP leaves AUTOFREE set.
  EXPECT_EQ(QA_ChannelFlags(stream, 0, TONIX_SAMPLE_LOOP), base | TONIX_STREAM_AUTOFREE);
  // A mask of 0 changes nothing, whatever the flags.
  EXPECT_EQ(QA_ChannelFlags(stream, 0xFFFFFFFF, 0), base | TONIX_STREAM_AUTOFREE);
  // An unknown handle returns all ones and sets HANDLE.
  EXPECT_EQ(QA_ChannelFlags(0x12345, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
}

// Auto-free is lazy. A channel that played, ended and stopped stays valid until the next stream
// creation sweeps it, and a channel that never played is left alone.
TEST(Channels, AutoFreeSweepTakesChannelsThatPlayedAndStopped) {
  open_manual_device(1);
  uint32_t played = float_stream(48000, 2, TONIX_STREAM_AUTOFREE);
  uint32_t never_played = float_stream(48000, 2, TONIX_STREAM_AUTOFREE);
  put_constant(played, 2, 480, 0.1f);
  QA_StreamPutData(played, nullptr, TONIX_STREAMPROC_END);
  ASSERT_EQ(QA_ChannelPlay(played, 0), 1);
  test_hooks::render_device(1, 480);  // drains it
  // The end mark is set and the queue drained, so this render stops the channel.
  test_hooks::render_device(1, 480);  // ended and drained: stops
  EXPECT_EQ(QA_ChannelIsActive(played), TONIX_ACTIVE_STOPPED);
  EXPECT_EQ(QA_ErrorGetCode(), 0);  // not swept yet
  float_stream(48000, 2);          // creating a stream sweeps
  EXPECT_EQ(QA_ChannelIsActive(played), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  EXPECT_EQ(QA_ChannelIsActive(never_played), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), 0);
}

// QA_Free destroys channels that played on the device, but one that never played survives with its
// device number. A second QA_StreamFree of the same handle fails with HANDLE.
TEST(Channels, StreamFreeAndDeviceFreeDestroyChannels) {
  open_manual_device(1);
  uint32_t on_list = float_stream(48000, 2);
  uint32_t never_played = float_stream(48000, 2);
  uint32_t freed = float_stream(48000, 2);
  ASSERT_EQ(QA_ChannelPlay(on_list, 0), 1);
  ASSERT_EQ(QA_ChannelPlay(freed, 0), 1);
  ASSERT_EQ(QA_StreamFree(freed), 1);
  EXPECT_EQ(QA_StreamFree(freed), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  test_hooks::render_device(1, 480);
  ASSERT_EQ(QA_Free(), 1);
  EXPECT_EQ(QA_ChannelIsActive(on_list), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  // Never on the list: survives, keeps its number, plays once the device is back.
  EXPECT_EQ(QA_ChannelGetDevice(never_played), 1);
  EXPECT_EQ(QA_ChannelPlay(never_played, 0), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_START);
  open_manual_device(1);
  EXPECT_EQ(QA_ChannelPlay(never_played, 0), 1);
}

TEST(Channels, SetDeviceMovesAPlayingChannel) {
  open_manual_device(0);
  open_manual_device(1);
  uint32_t stream = float_stream(48000, 2);
  put_constant(stream, 2, 4800, 0.5f);
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  EXPECT_EQ(test_hooks::render_device(1, 480)[0], 0.5f);
  // -2 and 64 fail, and so does 5, a device never opened here; each sets INIT.
  for (int bad : {-2, 64, 5}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(QA_ChannelSetDevice(stream, bad), 0);
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);
  }
  ASSERT_EQ(QA_ChannelSetDevice(stream, 0), 1);
  // After the move, device 1 renders silence and device 0 carries on with the remaining queued
  // data.
  EXPECT_EQ(test_hooks::render_device(1, 480)[0], 0.0f);
  EXPECT_EQ(test_hooks::render_device(0, 480)[0], 0.5f);
}

TEST(Channels, ChannelInfo) {
  uint32_t stream = QA_StreamCreate(22050, 6, TONIX_SAMPLE_8BITS, STREAMPROC_PUSH, nullptr);
  QA_ChannelInfo info;
  // Filled with 0xAB first, so any field the call leaves unwritten shows up.
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(QA_ChannelGetInfo(stream, &info), 1);
  EXPECT_EQ(info.freq, 22050u);
  EXPECT_EQ(info.chans, 6u);
  EXPECT_EQ(info.flags, TONIX_SAMPLE_8BITS);
  EXPECT_EQ(info.ctype, 0x10000u);
  EXPECT_EQ(info.origres, 32u);
  EXPECT_EQ(info.plugin, 0u);
  EXPECT_EQ(info.sample, 0u);
  EXPECT_EQ(info.filename, nullptr);
  EXPECT_EQ(QA_ChannelGetInfo(stream, nullptr), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
}

// A sample-like source: silence of a fixed length.
class SilenceSource final : public ChannelSource {
 public:
  // Always writes two channels and never ends.
  int64_t read(Channel&, float* out, int64_t frames, bool* ended) override {
    std::fill(out, out + frames * 2, 0.0f);
    *ended = false;
    return frames;
  }
  bool has_length() const override { return true; }
  int64_t length(Channel&) override { return 48000; }
};

// A sample-kind channel refuses QA_StreamFree with NOTAVAIL and keeps playing. Its info reports
// the sample handle set on it.
TEST(Channels, SampleChannelsAreNotFreedAsStreams) {
  open_manual_device(1);
  auto created = create_channel(ChannelKind::kSample, 48000, 2, 0, std::make_unique<SilenceSource>());
  ASSERT_TRUE(created);
  uint32_t handle = (*created)->handle();
  (*created)->sample_handle = 0x4242;
  ASSERT_EQ(QA_ChannelPlay(handle, 0), 1);
  EXPECT_EQ(QA_StreamFree(handle), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  EXPECT_EQ(QA_ChannelIsActive(handle), TONIX_ACTIVE_PLAYING);
  QA_ChannelInfo info{};
  ASSERT_EQ(QA_ChannelGetInfo(handle, &info), 1);
  EXPECT_EQ(info.ctype, 1u);  // a 16-bit sample
  EXPECT_EQ(info.origres, 16u);
  EXPECT_EQ(info.sample, 0x4242u);
}

// A seekable source of a ramp for the decoder thread: frame i holds i / 65536.
class RampSource final : public ChannelSource {
 public:
  explicit RampSource(int64_t length) : length_(length) {}
  // Returns at most the frames left and marks the end once the last frame goes out. With length
  // 1000 and 480-frame reads, that is 480, 480, then 40 with ended.
  int64_t read(Channel& channel, float* out, int64_t frames, bool* ended) override {
    int64_t n = std::min(frames, length_ - next_);
    for (int64_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = static_cast<float>(next_ + i) / 65536.0f;
    next_ += n;
    *ended = next_ >= length_;
    return n;
  }
  bool has_seek() const override { return true; }
  // Seeking to frame == length is allowed and leaves nothing to read.
  bool seek(Channel&, int64_t frame) override {
    if (frame < 0 || frame > length_) return false;
    next_ = frame;
    return true;
  }

 private:
  const int64_t length_;
  int64_t next_ = 0;
};

// Waits (bounded) until the decoder thread has queued `frames` frames.
void wait_for_ring(Channel& channel, int64_t frames) {
  // Bounded at 5 s. Stops early once the source has ended, since the ring may then hold fewer
  // frames than asked.
  auto deadline = steady_clock::now() + std::chrono::seconds(5);
  while (channel.ring_frames() < frames && !channel.ended.load() && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The first render plays frames 0–479. Stop followed by play resumes at 480. The third render
// drains the last 40 frames and stops the channel, and playing it again seeks to 0.
TEST(Channels, DecoderThreadFeedsAStreamAndRestartsItOnceDrained) {
  open_manual_device(1);
  auto created = create_channel(ChannelKind::kStream, 48000, 2, 0, std::make_unique<RampSource>(1000));
  ASSERT_TRUE(created);
  auto channel = *created;
  uint32_t handle = channel->handle();
  ASSERT_EQ(QA_ChannelPlay(handle, 0), 1);
  wait_for_ring(*channel, 1000);
  auto period = test_hooks::render_device(1, 480);
  EXPECT_EQ(period[2 * 479], 479 / 65536.0f);
  ASSERT_EQ(QA_ChannelStop(handle), 1);
  ASSERT_EQ(QA_ChannelPlay(handle, 0), 1);  // merely stopped: resumes
  period = test_hooks::render_device(1, 480);
  EXPECT_EQ(period[0], 480 / 65536.0f);
  test_hooks::render_device(1, 480);  // ended and drained: stops
  EXPECT_EQ(QA_ChannelIsActive(handle), TONIX_ACTIVE_STOPPED);
  ASSERT_EQ(QA_ChannelPlay(handle, 0), 1);  // ended and drained: restarts from 0
  EXPECT_EQ(position_of(handle), 0);
  wait_for_ring(*channel, 480);
  period = test_hooks::render_device(1, 480);
  EXPECT_EQ(period[2 * 10], 10 / 65536.0f);
}

// A source whose read blocks until it is aborted, like a network read (longer
// than the test may run, otherwise).
class BlockingSource final : public ChannelSource {
 public:
  // Signals entry, then sleeps in 1 ms steps until abort() sets the flag or 600 s pass. Reports
  // the end with no frames.
  int64_t read(Channel&, float*, int64_t, bool* ended) override {
    entered.store(true);
    auto deadline = steady_clock::now() + std::chrono::seconds(600);
    while (!aborted.load() && steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *ended = true;
    return 0;
  }
  void abort() override { aborted.store(true); }
  std::atomic<bool> entered{false};
  std::atomic<bool> aborted{false};
};

TEST(Channels, FreeAbortsASourceBlockedInARead) {
  open_manual_device(1);
  auto source = std::make_unique<BlockingSource>();
  BlockingSource* blocking = source.get();
  auto created = create_channel(ChannelKind::kStream, 48000, 2, 0, std::move(source));
  ASSERT_TRUE(created);
  uint32_t handle = (*created)->handle();
  // Drops the test's reference, so only the engine's references hold the channel. The free is
  // expected to call abort(); without it the blocked read would last up to 600 s.
  created->reset();
  ASSERT_EQ(QA_ChannelPlay(handle, 0), 1);
  auto deadline = steady_clock::now() + std::chrono::seconds(5);
  while (!blocking->entered.load() && steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Freeing only after the read is entered makes sure the free meets a read that is actually
  // blocked.
  ASSERT_TRUE(blocking->entered.load());
  ASSERT_EQ(QA_StreamFree(handle), 1);
}

}  // namespace
}  // namespace qa::testing
