// Tempo channels over decoded WAV streams, through the engine's exports.
#include <gtest/gtest.h>

#include <vector>

#include "quorvane_audio.h"
#include "tests/stream_fixture.h"

namespace qa::testing {
namespace {

TEST(TempoStreams, AttributesLengthAndSeek) {
  TemporaryFolder folder;
  const uint32_t stream = wav_stream(folder, 48000, 2, 3.0);
  const uint32_t tempo = QA_FX_TempoCreate(stream, kDecodeFloat);
  ASSERT_NE(tempo, 0u) << QA_ErrorGetCode();
  const uint64_t source_bytes = QA_ChannelGetLength(stream, TONIX_POS_BYTE);
  EXPECT_EQ(source_bytes, 3u * 48000 * 8);
  EXPECT_EQ(QA_ChannelGetLength(tempo, TONIX_POS_BYTE), source_bytes);

  EXPECT_EQ(QA_ChannelSetAttribute(tempo, TONIX_ATTRIB_TEMPO, -95.0f), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
  EXPECT_EQ(QA_ChannelSetAttribute(tempo, TONIX_ATTRIB_TEMPO, -94.9f), 1);
  ASSERT_EQ(QA_ChannelSetAttribute(tempo, TONIX_ATTRIB_TEMPO, 100.0f), 1);
  EXPECT_EQ(QA_ChannelGetLength(tempo, TONIX_POS_BYTE), source_bytes / 2);
  ASSERT_EQ(QA_ChannelSetAttribute(tempo, TONIX_ATTRIB_TEMPO_PITCH, 12.0f), 1);
  EXPECT_EQ(QA_ChannelGetLength(tempo, TONIX_POS_BYTE), source_bytes / 2);
  EXPECT_EQ(QA_ChannelSetAttribute(stream, TONIX_ATTRIB_TEMPO, 10.0f), 0);  // not a tempo channel
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLTYPE);

  std::vector<float> buffer(4800 * 2);
  ASSERT_GT(QA_ChannelGetData(tempo, buffer.data(), 4800 * 8), 0) << QA_ErrorGetCode();
  // Two seconds' worth of the tempo channel's bytes seek the source to two
  // seconds of source frames, whatever the tempo.
  ASSERT_EQ(QA_ChannelSetPosition(tempo, QA_ChannelSeconds2Bytes(tempo, 2.0), TONIX_POS_BYTE), 1);
  EXPECT_EQ(QA_ChannelGetPosition(stream, TONIX_POS_BYTE), 2u * 48000 * 8);
  int64_t rest = 0;
  for (int i = 0; i < 1000; ++i) {
    const int got = QA_ChannelGetData(tempo, buffer.data(), static_cast<uint32_t>(buffer.size() * 4));
    if (got <= 0) {
      EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ENDED);
      break;
    }
    rest += got / 8;
  }
  // One second of source at twice the speed.
  EXPECT_NEAR(static_cast<double>(rest), 24000, 1000);
}

}  // namespace
}  // namespace qa::testing
