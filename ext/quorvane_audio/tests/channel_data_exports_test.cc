// Channel data and conversions on push streams and decoded files: byte and
// second conversions, reads, and the sample formats a read delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/engine_fixture.h"
#include "tests/stream_fixture.h"

namespace qa::testing {
namespace {

// Bytes to seconds ignores a partial frame: 176403 bytes at 4 bytes a frame are 44100 frames, or
// 1.0 s. Seconds to bytes truncates to whole frames: 0.0015 s at 1000 Hz mono is 1.5 frames, so 1
// frame, or 2 bytes. Negative seconds give 0.
TEST(ChannelConversions, BytesSecondsAndPositions) {
  struct Case {
    const char* name;
    uint32_t rate, channels, flags;
    uint64_t bytes;
    double seconds;        // QA_ChannelBytes2Seconds(bytes)
    double ask_seconds;    // QA_ChannelSeconds2Bytes(ask_seconds)
    uint64_t asked_bytes;
  };
  const Case cases[] = {
      {"16-bit stereo", 44100, 2, 0, 176400, 1.0, 1.0, 176400},
      {"partial frame", 44100, 2, 0, 176403, 1.0, 0.5, 88200},
      {"float stereo", 44100, 2, TONIX_SAMPLE_FLOAT, 352800, 1.0, 0.25, 88200},
      {"8-bit mono", 8000, 1, TONIX_SAMPLE_8BITS, 4000, 0.5, 1.0, 8000},
      {"negative seconds", 44100, 2, 0, 0, 0.0, -2.0, 0},
      {"truncated frames", 1000, 1, 0, 2, 0.001, 0.0015, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t handle = push_stream(c.rate, c.channels, c.flags | TONIX_STREAM_DECODE);
    EXPECT_DOUBLE_EQ(QA_ChannelBytes2Seconds(handle, c.bytes), c.seconds);
    EXPECT_EQ(QA_ChannelSeconds2Bytes(handle, c.ask_seconds), c.asked_bytes);
    EXPECT_EQ(QA_ErrorGetCode(), 0);
  }
  uint32_t handle = push_stream(44100, 2, TONIX_STREAM_DECODE);
  // NaN gives 0, and infinity saturates to all ones.
  EXPECT_EQ(QA_ChannelSeconds2Bytes(handle, std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(QA_ChannelSeconds2Bytes(handle, std::numeric_limits<double>::infinity()), ~uint64_t{0});
  // An unknown handle returns -1 and sets HANDLE.
  EXPECT_EQ(QA_ChannelBytes2Seconds(0x999, 4), -1.0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
}

TEST(ChannelData, ReadsOfADecodingPushStream) {
  uint32_t handle = push_stream(44100, 2, TONIX_STREAM_DECODE);
  int16_t frames[8] = {100, -100, 200, -200, 300, -300, 400, -400};
  // 16 bytes are four 16-bit stereo frames.
  ASSERT_EQ(QA_StreamPutData(handle, frames, sizeof frames), 16);
  // With TONIX_DATA_AVAILABLE and no buffer, the call reports the queued bytes without taking any.
  EXPECT_EQ(QA_ChannelGetData(handle, nullptr, TONIX_DATA_AVAILABLE), 16);

  char buffer[64];
  struct Case {
    const char* name;
    uint32_t length;
    int result, error;
  };
  // Lengths are byte counts in the requested format, and the cases drain the same queue in order.
  // With the FLOAT flag, 8 bytes are one float stereo frame, so the four frames come out as 1 + 2
  // + 1. The next call finds the queue empty with no end mark and returns 0, not an error.
  const Case cases[] = {
      {"below one frame", 3, -1, TONIX_ERROR_ILLPARAM},
      {"bit 31", 0x80000004u, -1, TONIX_ERROR_NOTAVAIL},
      {"one float frame", TONIX_DATA_FLOAT | 8, 8, 0},
      {"16-bit frames", 8, 8, 0},
      {"the rest", 64, 4, 0},
      {"nothing queued, no end", 64, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QA_ChannelGetData(handle, buffer, c.length), c.result);
    EXPECT_EQ(QA_ErrorGetCode(), c.error);
  }
  // The position counts source bytes consumed, 4 frames × 4 = 16, although one frame was delivered
  // as float.
  EXPECT_EQ(QA_ChannelGetPosition(handle, TONIX_POS_BYTE), 16u);
  // Once the end is marked, an empty read returns -1 with ENDED.
  QA_StreamPutData(handle, nullptr, TONIX_STREAMPROC_END);
  EXPECT_EQ(QA_ChannelGetData(handle, buffer, 64), -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ENDED);

  // Positions, lengths and file positions of a source that has none.
  EXPECT_EQ(QA_ChannelGetLength(handle, TONIX_POS_BYTE), ~uint64_t{0});
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  EXPECT_EQ(QA_ChannelGetPosition(handle, 1), ~uint64_t{0});
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  EXPECT_FALSE(QA_ChannelSetPosition(handle, 0, TONIX_POS_BYTE));
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  // A push stream has no file, so both file-position modes fail with NOTFILE.
  for (uint32_t mode : {TONIX_FILEPOS_CURRENT, TONIX_FILEPOS_BUFFERING}) {
    EXPECT_EQ(QA_StreamGetFilePosition(handle, mode), ~uint64_t{0});
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTFILE);
  }
  EXPECT_EQ(QA_ChannelGetTags(handle, TONIX_TAG_OGG), nullptr);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
}

// A playing stream's queue belongs to the device mix: it reports 0 available and a read fails
// NOTAVAIL. The decoding twin reports its 32 bytes, 8 floats.
TEST(ChannelData, AvailableBytesByKind) {
  open_manual_device(1);
  uint32_t playing = push_stream(44100, 2, TONIX_SAMPLE_FLOAT);
  uint32_t decoding = push_stream(44100, 2, TONIX_SAMPLE_FLOAT | TONIX_STREAM_DECODE);
  float data[8] = {};
  QA_StreamPutData(playing, data, sizeof data);
  QA_StreamPutData(decoding, data, sizeof data);
  EXPECT_EQ(QA_ChannelGetData(playing, nullptr, TONIX_DATA_AVAILABLE), 0);
  EXPECT_EQ(QA_ChannelGetData(decoding, nullptr, TONIX_DATA_AVAILABLE), 32);
  float buffer[8];
  EXPECT_EQ(QA_ChannelGetData(playing, buffer, sizeof buffer), -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
}

class SampleConversion : public StreamTest {};

// 8000 Hz mono float input. The expected values pin the edges: -1.0 gives -32767, -1.5 gives
// -32768, and values above 1 saturate at 32767. 8-bit output is unsigned, with silence at 128.
TEST_F(SampleConversion, FloatTo16And8Bit) {
  const std::vector<float> values = {0.5f, -1.0f, 1.5f, -1.5f, 0.0f, 0.25f};
  std::string file = wav("values.wav", {8000, 1, true, 0}, values);
  uint32_t sixteen = QA_StreamCreateFile(0, file.c_str(), 0, 0, TONIX_STREAM_DECODE);
  int16_t s16[6];
  ASSERT_EQ(QA_ChannelGetData(sixteen, s16, sizeof s16), 12);
  const int16_t expected16[6] = {16384, -32767, 32767, -32768, 0, 8192};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s16[i], expected16[i]) << i;

  uint32_t eight = QA_StreamCreateFile(0, file.c_str(), 0, 0, TONIX_STREAM_DECODE | TONIX_SAMPLE_8BITS);
  uint8_t u8[6];
  ASSERT_EQ(QA_ChannelGetData(eight, u8, sizeof u8), 6);
  const uint8_t expected8[6] = {191, 1, 255, 0, 128, 159};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(u8[i], expected8[i]) << i;
}

// NaN and both infinities become silence (0 in 16-bit, 128 in 8-bit) instead of saturating.
TEST_F(SampleConversion, NonFiniteSamplesAreSilence) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> values = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.5f};
  std::string file = wav("non_finite.wav", {8000, 1, true, 0}, values);
  uint32_t sixteen = QA_StreamCreateFile(0, file.c_str(), 0, 0, TONIX_STREAM_DECODE);
  int16_t s16[4];
  ASSERT_EQ(QA_ChannelGetData(sixteen, s16, sizeof s16), 8);
  const int16_t expected16[4] = {0, 0, 0, 16384};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s16[i], expected16[i]) << i;

  uint32_t eight = QA_StreamCreateFile(0, file.c_str(), 0, 0, TONIX_STREAM_DECODE | TONIX_SAMPLE_8BITS);
  uint8_t u8[4];
  ASSERT_EQ(QA_ChannelGetData(eight, u8, sizeof u8), 4);
  const uint8_t expected8[4] = {128, 128, 128, 191};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(u8[i], expected8[i]) << i;
}

// Reading 2500 frames of a 1000-frame loop gives frames 0–999 twice and then 0–499. So index 2499
// holds 0.499, and the position is 500 frames of 4 bytes.
TEST_F(SampleConversion, LoopingDecodingStreamWrapsItsPosition) {
  std::string file = wav("ramp.wav", {8000, 1, true, 0},
                         make_signal(1000, 1, [](int64_t f, int) { return f / 1000.0f; }));
  uint32_t handle = open_decoding(file, TONIX_SAMPLE_LOOP);
  std::vector<float> out = read_frames(handle, 2500);
  ASSERT_EQ(out.size(), 2500u);
  EXPECT_FLOAT_EQ(out[1000], 0.0f);  // starts over after the last frame
  EXPECT_FLOAT_EQ(out[2499], 0.499f);
  EXPECT_EQ(QA_ChannelGetPosition(handle, TONIX_POS_BYTE), 500u * 4);
  EXPECT_EQ(QA_ChannelGetLength(handle, TONIX_POS_BYTE), 1000u * 4);
}

}  // namespace
}  // namespace qa::testing
