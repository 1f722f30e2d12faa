// Mixer streams over decoded WAV streams, through the engine's exports.
#include <gtest/gtest.h>

#include <vector>

#include "quorvane_audio.h"
#include "tests/buffer_source.h"
#include "tests/stream_fixture.h"

namespace qa::testing {
namespace {

TEST(MixerStreams, ResamplesAMonoStreamAndReportsItsLength) {
  TemporaryFolder folder;
  const uint32_t stream = wav_stream(folder, 22050, 1, 1.0);
  const uint32_t mixer = QA_Mixer_StreamCreate(48000, 2, kDecodeFloat);
  ASSERT_NE(mixer, 0u);
  ASSERT_EQ(QA_Mixer_StreamAddChannel(mixer, stream, 0), 1);
  float value = 0;
  ASSERT_EQ(QA_ChannelGetAttribute(stream, 29, &value), 1);
  EXPECT_EQ(value, static_cast<float>(mixer));
  // One second of stereo float at 48000 Hz is 48000 frames × 2 channels × 4 bytes = 384000 bytes,
  // which is 48000 * 8.
  EXPECT_EQ(QA_ChannelGetLength(mixer, TONIX_POS_BYTE), 48000u * 8);
  std::vector<float> all, piece(1024 * 2);
  // Capped at 1000 reads. The loop ends at the first read that returns 0 or an error.
  for (int i = 0; i < 1000; ++i) {
    const int got = QA_ChannelGetData(mixer, piece.data(), static_cast<uint32_t>(piece.size() * 4));
    if (got <= 0) break;
    // got counts bytes, so got / 4 is the number of floats that were filled.
    all.insert(all.end(), piece.begin(), piece.begin() + got / 4);
  }
  // Two floats make up a frame, and a margin of 8 frames around 48000 is allowed for resampling.
  EXPECT_NEAR(static_cast<double>(all.size() / 2), 48000, 8);
  // Checks that the frequency survives the resampling from 22050 Hz, within 1 Hz.
  EXPECT_NEAR(testing::zero_crossing_frequency(all, 2, 48000, 1), 440, 1);
  ASSERT_EQ(QA_Mixer_ChannelRemove(stream), 1);
  ASSERT_EQ(QA_ChannelGetAttribute(stream, 29, &value), 1);
  EXPECT_EQ(value, 0.0f);
}

}  // namespace
}  // namespace qa::testing
