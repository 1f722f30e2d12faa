// Samples: loading, sample channels with their own positions, stop and free.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/engine_fixture.h"
#include "tests/stream_fixture.h"

namespace qa::testing {
namespace {

class Samples : public StreamTest {
 protected:
  // A mono float sample of `frames` frames at 48000 Hz, every sample `value`.
  uint32_t load_dc(int64_t frames, float value, uint32_t max = 0) {
    std::string file = wav("dc.wav", {48000, 1, true, 0}, std::vector<float>(static_cast<size_t>(frames), value));
    uint32_t sample = QA_SampleLoad(0, file.c_str(), 0, 0, max, TONIX_SAMPLE_FLOAT);
    EXPECT_NE(sample, 0u) << QA_ErrorGetCode();
    return sample;
  }
};

TEST_F(Samples, LoadsFromFileAndMemory) {
  auto signal = tone_signal(70000, 2, 44100);  // more than the first 65536-frame buffer
  std::string file = wav("tone.wav", {44100, 2, true, 0}, signal);
  uint32_t from_file = QA_SampleLoad(0, file.c_str(), 0, 0, 1, 0);
  ASSERT_NE(from_file, 0u) << QA_ErrorGetCode();
  auto bytes = wav_bytes({44100, 2, true, 0}, signal);
  bytes.insert(bytes.begin(), 10, 0);
  uint32_t from_memory = QA_SampleLoad(1, bytes.data(), 10, static_cast<uint32_t>(bytes.size() - 10), 1, 0);
  ASSERT_NE(from_memory, 0u) << QA_ErrorGetCode();
  for (uint32_t sample : {from_file, from_memory}) {
    uint32_t channel = QA_SampleGetChannel(sample, 0);
    ASSERT_NE(channel, 0u) << QA_ErrorGetCode();
    QA_ChannelInfo info{};
    ASSERT_TRUE(QA_ChannelGetInfo(channel, &info));
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ(info.chans, 2u);
    EXPECT_EQ(info.sample, sample);
    EXPECT_EQ(QA_ChannelGetLength(channel, TONIX_POS_BYTE), 70000u * 4);  // 16-bit frames at the interface
    EXPECT_TRUE(QA_ChannelSetPosition(channel, 70000u * 4, TONIX_POS_BYTE));
    EXPECT_FALSE(QA_ChannelSetPosition(channel, 70001u * 4, TONIX_POS_BYTE));
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_POSITION);
  }
}

TEST_F(Samples, LoadErrors) {
  std::string empty = wav("empty.wav", {8000, 1, false, 0}, {});
  auto noise = random_bytes(4096, 7);
  struct Case {
    const char* name;
    uint32_t sample;
    int error;
  };
  // Each call is made right before its error code is read.
  EXPECT_EQ(QA_SampleLoad(0, nullptr, 0, 0, 1, 0), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_FILEOPEN);
  EXPECT_EQ(QA_SampleLoad(1, noise.data(), 0, 4096, 1, 0), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_FILEFORM);
  EXPECT_EQ(QA_SampleLoad(0, empty.c_str(), 0, 0, 1, 0), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_EMPTY);
  EXPECT_EQ(QA_SampleCreate(), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  EXPECT_EQ(QA_SampleGetChannel(0x12345, 0), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
}

TEST_F(Samples, DeclaredLengthDoesNotSizeTheBufferAlone) {
  // Seven frames of eight channels in a file declaring 2^61 - 16383 frames:
  // the buffer's size in samples once overflowed to a few bytes.
  std::vector<int16_t> samples(7 * 8);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 512);
  auto bytes = rf64_bytes(8000, 8, samples, (uint64_t{1} << 61) - 16383);
  uint32_t sample = QA_SampleLoad(1, bytes.data(), 0, static_cast<uint32_t>(bytes.size()), 1, TONIX_SAMPLE_FLOAT);
  ASSERT_NE(sample, 0u) << QA_ErrorGetCode();
  uint32_t channel = QA_SampleGetChannel(sample, 0);
  ASSERT_NE(channel, 0u) << QA_ErrorGetCode();
  EXPECT_EQ(QA_ChannelGetLength(channel, TONIX_POS_BYTE), 7u * 8 * 4);
}

TEST_F(Samples, ChannelsPlayAtOnceAndDieWithTheirSample) {
  open_manual_device(1, 48000);
  uint32_t sample = load_dc(48000, 0.25f, /*max=*/1);
  uint32_t channels[3];
  for (auto& channel : channels) {
    channel = QA_SampleGetChannel(sample, 0);
    ASSERT_NE(channel, 0u);
    ASSERT_TRUE(QA_ChannelPlay(channel, 0));
  }
  std::vector<float> period = test_hooks::render_device(1, 480);
  ASSERT_FALSE(period.empty());
  EXPECT_FLOAT_EQ(period[0], 0.75f);  // three channels, max 1 notwithstanding
  EXPECT_EQ(QA_ChannelGetPosition(channels[0], TONIX_POS_BYTE), 480u * 4);

  // Each channel has its own position.
  ASSERT_TRUE(QA_ChannelSetPosition(channels[2], 0, TONIX_POS_BYTE));
  EXPECT_EQ(QA_ChannelGetPosition(channels[2], TONIX_POS_BYTE), 0u);
  EXPECT_EQ(QA_ChannelGetPosition(channels[1], TONIX_POS_BYTE), 480u * 4);

  // Stopping the sample stops its channels where they stand.
  ASSERT_TRUE(QA_SampleStop(sample));
  for (uint32_t channel : channels) EXPECT_EQ(QA_ChannelIsActive(channel), TONIX_ACTIVE_STOPPED);
  EXPECT_EQ(QA_ChannelGetPosition(channels[1], TONIX_POS_BYTE), 480u * 4);

  ASSERT_TRUE(QA_ChannelPlay(channels[0], 0));
  ASSERT_TRUE(QA_ChannelPlay(channels[1], 0));
  ASSERT_TRUE(QA_SampleFree(sample));
  for (uint32_t channel : channels) {
    EXPECT_EQ(QA_ChannelIsActive(channel), 0u);
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  }
  EXPECT_FALSE(QA_SampleFree(sample));
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  period = test_hooks::render_device(1, 480);
  EXPECT_FLOAT_EQ(period[0], 0.0f);
}

TEST_F(Samples, EndOrLoop) {
  open_manual_device(1, 48000);
  uint32_t sample = load_dc(1000, 0.5f);
  uint32_t once = QA_SampleGetChannel(sample, 0);
  uint32_t looping = QA_SampleGetChannel(sample, TONIX_SAMPLE_LOOP | TONIX_STREAM_AUTOFREE);
  QA_ChannelInfo info{};
  ASSERT_TRUE(QA_ChannelGetInfo(looping, &info));
  EXPECT_EQ(info.flags & (TONIX_SAMPLE_LOOP | TONIX_STREAM_AUTOFREE), TONIX_SAMPLE_LOOP);
  ASSERT_TRUE(QA_ChannelPlay(once, 0));
  ASSERT_TRUE(QA_ChannelPlay(looping, 0));
  // The non-looping channel stops in the period in which it runs out.
  test_hooks::render_device(1, 960);
  EXPECT_EQ(QA_ChannelIsActive(once), TONIX_ACTIVE_PLAYING);
  std::vector<float> period = test_hooks::render_device(1, 480);
  EXPECT_FLOAT_EQ(period[2 * 39], 1.0f);   // frame 999: both channels
  EXPECT_FLOAT_EQ(period[2 * 40], 0.5f);   // then the looping one alone
  EXPECT_EQ(QA_ChannelIsActive(once), TONIX_ACTIVE_STOPPED);
  for (int i = 0; i < 20; ++i) {
    test_hooks::render_device(1, 480);
    EXPECT_LT(QA_ChannelGetPosition(looping, TONIX_POS_BYTE), 1000u * 4);
  }
  EXPECT_EQ(QA_ChannelIsActive(looping), TONIX_ACTIVE_PLAYING);
  // Playing the stopped channel again starts over from its first frame.
  ASSERT_TRUE(QA_ChannelPlay(once, 0));
  EXPECT_EQ(QA_ChannelGetPosition(once, TONIX_POS_BYTE), 0u);
}

}  // namespace
}  // namespace qa::testing
