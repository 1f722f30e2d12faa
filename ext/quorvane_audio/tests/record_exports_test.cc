// Recording: the exports' rules, the paused state and the one-sided stereo
// repair, with frames injected through a manual null capture device.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "src/devices/recorder.h"
#include "tests/engine_fixture.h"

namespace qa::testing {
namespace {

// Reads every captured frame the record channel holds.
std::vector<float> drain(uint32_t record) {
  // The vector is sized from ring_frames() times the channel count, so one read empties everything
  // captured so far.
  auto channel = test_hooks::channel(record);
  std::vector<float> samples(static_cast<size_t>(channel->ring_frames() * channel->channel_count));
  channel->ring_buffer()->read(samples.data(), channel->ring_frames());
  return samples;
}

// The frame count is the sample count divided by channels. The result is whatever
// inject_for_testing returns, which the tests expect to be false once the capture has stopped.
bool inject(std::vector<float> samples, int channels) {
  return Recorder::instance().inject_for_testing(samples.data(), static_cast<int>(samples.size()) / channels);
}

std::vector<float> stereo_block(int frames, float left, float right) {
  std::vector<float> samples;
  for (int i = 0; i < frames; ++i) {
    // Because the sign flips per frame, frame 0 holds +left/+right and frame 255 holds
    // -left/-right. The checks at indices 510 and 511 rely on this.
    float sign = (i % 2) ? -1.0f : 1.0f;  // peaks are magnitudes
    samples.push_back(sign * left);
    samples.push_back(sign * right);
  }
  return samples;
}

// Manual devices must be set before QA_RecordInit(-1). The helper expects that call to return 1,
// and it returns the record handle, which is 0 on failure.
uint32_t start_manual_capture(uint32_t channels = 2, uint32_t flags = TONIX_SAMPLE_FLOAT) {
  test_hooks::set_manual_devices(true);
  EXPECT_EQ(QA_RecordInit(-1), 1) << QA_ErrorGetCode();
  uint32_t record = QA_RecordStart(48000, channels, flags, nullptr, nullptr);
  EXPECT_NE(record, 0u) << QA_ErrorGetCode();
  return record;
}

// A block with one side loud and the other silent copies the loud side to both, and that choice
// holds for later blocks. Blocks that are only quiet are repaired for themselves and leave the
// choice open, so a later loud-versus-silent block still decides. A loud left with a right of
// 0.0001 is treated as neither case and passes unchanged.
TEST(Recording, OneSidedDetectorRules) {
  struct Block {
    float left, right;
    float want_left, want_right;  // the first frame as the ring holds it
  };
  struct Case {
    const char* name;
    std::vector<Block> blocks;
  };
  const Case cases[] = {
      {"left loud, right silent: left on both, and it holds",
       {{0.5f, 0.0f, 0.5f, 0.5f}, {0.2f, 0.3f, 0.2f, 0.2f}}},
      {"right loud, left silent: right on both, and it holds",
       {{0.00001f, 0.4f, 0.4f, 0.4f}, {0.6f, 0.1f, 0.1f, 0.1f}}},
      {"both loud: as it is, and it holds", {{0.5f, 0.25f, 0.5f, 0.25f}, {0.3f, 0.0f, 0.3f, 0.0f}}},
      {"left silent, right quiet: right on both, undecided",
       {{0.0f, 0.0005f, 0.0005f, 0.0005f}, {0.5f, 0.0f, 0.5f, 0.5f}, {0.1f, 0.2f, 0.1f, 0.1f}}},
      {"right quiet, left quiet: as it is, undecided",
       {{0.0005f, 0.0002f, 0.0005f, 0.0002f}, {0.0f, 0.5f, 0.5f, 0.5f}, {0.3f, 0.1f, 0.1f, 0.1f}}},
      {"left quiet, right silent: left on both, undecided",
       {{0.0005f, 0.0f, 0.0005f, 0.0005f}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.1f, 0.2f, 0.1f, 0.2f}}},
      {"left loud, right neither loud nor silent: as it is",
       {{0.5f, 0.0001f, 0.5f, 0.0001f}, {0.0f, 0.5f, 0.5f, 0.5f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t record = start_manual_capture();
    for (const Block& block : c.blocks) {
      ASSERT_TRUE(inject(stereo_block(256, block.left, block.right), 2));
      std::vector<float> got = drain(record);
      // 256 stereo frames come back as 512 floats.
      ASSERT_EQ(got.size(), 512u);
      EXPECT_FLOAT_EQ(got[0], block.want_left);
      EXPECT_FLOAT_EQ(got[1], block.want_right);
      EXPECT_FLOAT_EQ(got[510], -block.want_left);
      EXPECT_FLOAT_EQ(got[511], -block.want_right);
    }
    // Each case tears the capture down and starts a fresh one, so a decision held from the
    // previous case cannot leak into the next.
    ASSERT_EQ(QA_StreamFree(record), 1);  // stops the capture
    ASSERT_EQ(QA_RecordFree(), 1);
  }
}

TEST(Recording, DecidesPerBlockOf1024Frames) {
  uint32_t record = start_manual_capture();
  // One period of 1500 frames: the first 1024 are quiet on the left only
  // (undecided, left on both), the rest loud on the left (left only from there).
  std::vector<float> period = stereo_block(1024, 0.0005f, 0.0f);
  std::vector<float> loud = stereo_block(476, 0.5f, 0.0f);
  period.insert(period.end(), loud.begin(), loud.end());
  ASSERT_TRUE(inject(period, 2));
  // These 10 frames are loud on both sides, yet they still come out left on both. This shows the
  // decision taken within the single 1500-frame injection persists; got[3000] is frame 1500's left
  // sample.
  ASSERT_TRUE(inject(stereo_block(10, 0.25f, 0.75f), 2));
  std::vector<float> got = drain(record);
  ASSERT_EQ(got.size(), 2u * 1510);
  for (size_t frame = 0; frame < 1510; ++frame) ASSERT_EQ(got[2 * frame], got[2 * frame + 1]) << frame;
  EXPECT_FLOAT_EQ(got[2 * 1500], 0.25f);
}

TEST(Recording, WideCapturesPassUnchangedAndReadAsFloat) {
  // With flags 0 and three channels, both sides are kept as captured. QA_ChannelGetData reports 2
  // frames * 3 channels * 2 bytes = 12 bytes available. The read asks for float output with
  // TONIX_DATA_FLOAT and returns 2 * 3 * 4 = 24 bytes, equal to the injected values.
  uint32_t record = start_manual_capture(3, 0);  // a 16-bit record channel
  std::vector<float> frames = {0.5f, 0.0f, 0.25f, -0.5f, 0.0f, -0.25f};
  ASSERT_TRUE(inject(frames, 3));
  EXPECT_EQ(QA_ChannelGetData(record, nullptr, TONIX_DATA_AVAILABLE), 2 * 3 * 2);
  std::vector<float> read(1024);
  ASSERT_EQ(QA_ChannelGetData(record, read.data(), TONIX_DATA_FLOAT | 4096), 2 * 3 * 4);
  read.resize(frames.size());
  EXPECT_EQ(read, frames);
}

TEST(Recording, PausedCaptureDropsItsData) {
  // TONIX_RECORD_PAUSE starts the capture paused. Frames injected while paused are discarded
  // rather than queued, and the same holds after QA_ChannelPause.
  uint32_t record = start_manual_capture(2, TONIX_SAMPLE_FLOAT | TONIX_RECORD_PAUSE);
  EXPECT_EQ(QA_ChannelIsActive(record), TONIX_ACTIVE_PLAYING);  // a record channel never ends
  ASSERT_TRUE(inject(stereo_block(100, 0.5f, 0.5f), 2));
  EXPECT_TRUE(drain(record).empty());
  ASSERT_EQ(QA_ChannelPlay(record, 0), 1);
  ASSERT_TRUE(inject(stereo_block(100, 0.5f, 0.5f), 2));
  // 100 stereo frames are 200 floats.
  EXPECT_EQ(drain(record).size(), 200u);
  ASSERT_EQ(QA_ChannelPause(record), 1);
  ASSERT_TRUE(inject(stereo_block(100, 0.5f, 0.5f), 2));
  EXPECT_TRUE(drain(record).empty());
  // Stopping closes the capture device for good.
  ASSERT_EQ(QA_ChannelPlay(record, 0), 1);
  ASSERT_EQ(QA_ChannelStop(record), 1);
  EXPECT_FALSE(inject(stereo_block(100, 0.5f, 0.5f), 2));
  EXPECT_EQ(QA_ChannelIsActive(record), TONIX_ACTIVE_PLAYING);
  // The channel outlives its capture; a new capture can start.
  uint32_t second = QA_RecordStart(0, 0, 0, nullptr, nullptr);
  ASSERT_NE(second, 0u) << QA_ErrorGetCode();
  // The second start passes zero rate, channels and flags, and is expected to report 48000 Hz
  // stereo. It also reports only TONIX_STREAM_DECODE in its flags and -1 as its output device.
  QA_ChannelInfo info{};
  ASSERT_EQ(QA_ChannelGetInfo(second, &info), 1);
  EXPECT_EQ(info.freq, 48000u);
  EXPECT_EQ(info.chans, 2u);
  EXPECT_EQ(info.flags, TONIX_STREAM_DECODE);
  EXPECT_EQ(QA_ChannelGetDevice(second), -1);
  EXPECT_EQ(QA_StreamFree(record), 1);
}

// Before any QA_RecordInit, each record export tried here fails and sets TONIX_ERROR_INIT.
TEST(Recording, ExportRules) {
  test_hooks::set_manual_devices(true);
  // Nothing chosen yet.
  EXPECT_EQ(QA_RecordStart(48000, 2, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);
  EXPECT_EQ(QA_RecordGetDevice(), -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);
  EXPECT_EQ(QA_RecordFree(), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);
  EXPECT_EQ(QA_RecordSetDevice(1), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);

  // -1 selects device 1, which is the one QA_RecordGetDevice then reports. A second init of that
  // same device fails with TONIX_ERROR_ALREADY.
  ASSERT_EQ(QA_RecordInit(-1), 1);
  EXPECT_EQ(QA_RecordInit(-1), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ALREADY);
  EXPECT_EQ(QA_RecordGetDevice(), 1);
  EXPECT_EQ(QA_RecordSetDevice(1), 1);
  // Device 2 was never initialised, so selecting it fails with TONIX_ERROR_INIT and device 1 stays
  // current.
  EXPECT_EQ(QA_RecordSetDevice(2), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);
  EXPECT_EQ(QA_RecordGetDevice(), 1);

  // A number beyond the list is taken as it is and captures from the default device.
  ASSERT_EQ(QA_RecordInit(5), 1);
  EXPECT_EQ(QA_RecordGetDevice(), 5);
  EXPECT_EQ(QA_RecordStart(48000, 9, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_FORMAT);
  uint32_t record = QA_RecordStart(44100, 1, 0, nullptr, nullptr);
  ASSERT_NE(record, 0u) << QA_ErrorGetCode();
  // Only one capture can run at a time, so a second start fails with TONIX_ERROR_ALREADY.
  EXPECT_EQ(QA_RecordStart(44100, 1, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ALREADY);
  ASSERT_TRUE(inject({0.5f, 0.25f}, 1));
  ASSERT_EQ(QA_RecordFree(), 1);  // stops the capture, keeps the channel
  EXPECT_FALSE(inject({0.5f}, 1));
  // The two mono frames captured before QA_RecordFree are still in the channel's ring.
  EXPECT_EQ(drain(record), (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(QA_RecordGetDevice(), -1);

  float volume = 0.0f;
  // For input 0, QA_RecordGetInput returns 0, writes a volume of 1.0 and leaves no error.
  // QA_RecordSetInput on it returns 1.
  EXPECT_EQ(QA_RecordGetInput(0, &volume), 0u);
  EXPECT_EQ(volume, 1.0f);
  EXPECT_EQ(QA_ErrorGetCode(), 0);
  EXPECT_EQ(QA_RecordGetInput(3, nullptr), 0u);
  EXPECT_EQ(QA_RecordSetInput(0, 0, 0.5f), 1);
  EXPECT_EQ(QA_ErrorGetCode(), 0);
}

// The null backend lists device 0 as "No sound" and device 1 as the enabled default. Any higher
// number fails with TONIX_ERROR_DEVICE, and a null info pointer fails with TONIX_ERROR_ILLPARAM.
TEST(Recording, DescribesCaptureDevices) {
  struct Case {
    uint32_t device;
    const char* name;
    const char* driver;
    uint32_t flags;
    int error;
  };
  const Case cases[] = {
      {0, "No sound", "null", TONIX_DEVICE_ENABLED, 0},
      {1, "Default", "default", TONIX_DEVICE_ENABLED | TONIX_DEVICE_DEFAULT, 0},
      {2, nullptr, nullptr, 0, TONIX_ERROR_DEVICE},  // the null backend lists no capture device
      {64, nullptr, nullptr, 0, TONIX_ERROR_DEVICE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    QA_DeviceInfo info{};
    EXPECT_EQ(QA_RecordGetDeviceInfo(c.device, &info), c.error == 0 ? 1 : 0);
    EXPECT_EQ(QA_ErrorGetCode(), c.error);
    // Failing cases skip the field checks, since their name and driver are null.
    if (c.error != 0) continue;
    EXPECT_STREQ(info.name, c.name);
    EXPECT_STREQ(info.driver, c.driver);
    EXPECT_EQ(info.flags, c.flags);
  }
  EXPECT_EQ(QA_RecordGetDeviceInfo(0, nullptr), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
}

}  // namespace
}  // namespace qa::testing
