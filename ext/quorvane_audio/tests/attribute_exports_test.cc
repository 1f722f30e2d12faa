// Channel data, conversions, attributes and slides on push streams and
// decoded files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "engine_fixture.h"
#include "stream_fixture.h"

namespace qa::testing {
namespace {

uint32_t push_stream(uint32_t rate, uint32_t channels, uint32_t flags) {
  uint32_t handle = QA_StreamCreate(rate, channels, flags, STREAMPROC_PUSH, nullptr);
  EXPECT_NE(handle, 0u) << QA_ErrorGetCode();
  return handle;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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
  EXPECT_EQ(QA_ChannelSeconds2Bytes(handle, std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(QA_ChannelSeconds2Bytes(handle, std::numeric_limits<double>::infinity()), ~uint64_t{0});
  EXPECT_EQ(QA_ChannelBytes2Seconds(0x999, 4), -1.0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
}

TEST(ChannelData, ReadsOfADecodingPushStream) {
  uint32_t handle = push_stream(44100, 2, TONIX_STREAM_DECODE);
  int16_t frames[8] = {100, -100, 200, -200, 300, -300, 400, -400};
  ASSERT_EQ(QA_StreamPutData(handle, frames, sizeof frames), 16);
  EXPECT_EQ(QA_ChannelGetData(handle, nullptr, TONIX_DATA_AVAILABLE), 16);

  char buffer[64];
  struct Case {
    const char* name;
    uint32_t length;
    int result, error;
  };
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
  EXPECT_EQ(QA_ChannelGetPosition(handle, TONIX_POS_BYTE), 16u);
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
  for (uint32_t mode : {TONIX_FILEPOS_CURRENT, TONIX_FILEPOS_BUFFERING}) {
    EXPECT_EQ(QA_StreamGetFilePosition(handle, mode), ~uint64_t{0});
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTFILE);
  }
  EXPECT_EQ(QA_ChannelGetTags(handle, TONIX_TAG_OGG), nullptr);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
}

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

TEST(ChannelAttributes, SetAndGet) {
  uint32_t handle = push_stream(22050, 2, 0);
  struct Case {
    const char* name;
    uint32_t id;
    float value;
    int set_error;
    float read_back;  // when set succeeded
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"rate 50", TONIX_ATTRIB_FREQ, 50, TONIX_ERROR_ILLPARAM, 0},
      {"rate above the range", TONIX_ATTRIB_FREQ, 384001, TONIX_ERROR_ILLPARAM, 0},
      {"rate NaN", TONIX_ATTRIB_FREQ, nan, TONIX_ERROR_ILLPARAM, 0},
      {"rate 100", TONIX_ATTRIB_FREQ, 100, 0, 100},
      {"rate 0: the channel's own", TONIX_ATTRIB_FREQ, 0, 0, 22050},
      {"volume below 0", TONIX_ATTRIB_VOL, -0.1f, TONIX_ERROR_ILLPARAM, 0},
      {"volume NaN", TONIX_ATTRIB_VOL, nan, TONIX_ERROR_ILLPARAM, 0},
      {"volume 2.5", TONIX_ATTRIB_VOL, 2.5f, 0, 2.5f},
      {"pan 1.1", TONIX_ATTRIB_PAN, 1.1f, TONIX_ERROR_ILLPARAM, 0},
      {"pan -1", TONIX_ATTRIB_PAN, -1, 0, -1},
      {"cpu", TONIX_ATTRIB_CPU, 5, 0, 0},
      {"stored 13", TONIX_ATTRIB_BUFFER, 7, 0, 7},
      {"stored 30", 30, 1, 0, 1},
      {"id 31", 31, 1, TONIX_ERROR_ILLTYPE, 0},
      {"tempo option", TONIX_ATTRIB_TEMPO_OPTION_SEQUENCE_MS, 1, TONIX_ERROR_ILLTYPE, 0},
      {"tempo on a push stream", TONIX_ATTRIB_TEMPO, 10, TONIX_ERROR_ILLTYPE, 0},
      {"pitch on a push stream", TONIX_ATTRIB_TEMPO_PITCH, 1, TONIX_ERROR_ILLTYPE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QA_ChannelSetAttribute(handle, c.id, c.value), c.set_error == 0 ? 1 : 0);
    EXPECT_EQ(QA_ErrorGetCode(), c.set_error);
    if (c.set_error == 0) {
      float value = -99;
      EXPECT_TRUE(QA_ChannelGetAttribute(handle, c.id, &value));
      EXPECT_EQ(value, c.read_back);
    }
  }
  float value = 0;
  EXPECT_FALSE(QA_ChannelGetAttribute(handle, TONIX_ATTRIB_TEMPO_OPTION_SEQUENCE_MS, &value));
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLTYPE);
  EXPECT_FALSE(QA_ChannelGetAttribute(handle, TONIX_ATTRIB_VOL, nullptr));
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
  // Tempo ids read their fields on any kind; the tempo rate falls back to the channel's.
  EXPECT_TRUE(QA_ChannelGetAttribute(handle, TONIX_ATTRIB_TEMPO_FREQ, &value));
  EXPECT_EQ(value, 22050.0f);
  EXPECT_FALSE(QA_ChannelSet3DPosition(handle, nullptr, nullptr, nullptr));
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  EXPECT_FALSE(QA_Apply3D());
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
}

TEST(ChannelSlides, VolumeSlideToNegativeStopsTheChannel) {
  open_manual_device(1);
  uint32_t handle = push_stream(48000, 2, TONIX_SAMPLE_FLOAT);
  put_constant(handle, 2, 48000, 0.5f);
  ASSERT_TRUE(QA_ChannelPlay(handle, 0));
  ASSERT_TRUE(QA_ChannelSlideAttribute(handle, TONIX_ATTRIB_VOL, -1, 100));
  float marker = 0;
  ASSERT_TRUE(QA_ChannelGetAttribute(handle, 0, &marker));
  EXPECT_EQ(marker, -1.0f);
  EXPECT_TRUE(QA_ChannelIsSliding(handle, TONIX_ATTRIB_VOL));
  EXPECT_TRUE(QA_ChannelIsSliding(handle, 0));
  EXPECT_FALSE(QA_ChannelIsSliding(handle, TONIX_ATTRIB_PAN));
  sleep_ms(150);
  test_hooks::render_device(1, 480);  // the mix callback ends the slide and stops the channel
  EXPECT_EQ(QA_ChannelIsActive(handle), TONIX_ACTIVE_STOPPED);
  float volume = 1;
  ASSERT_TRUE(QA_ChannelGetAttribute(handle, TONIX_ATTRIB_VOL, &volume));
  EXPECT_EQ(volume, 0.0f);
  ASSERT_TRUE(QA_ChannelGetAttribute(handle, 0, &marker));
  EXPECT_EQ(marker, 0.0f);
  EXPECT_FALSE(QA_ChannelIsSliding(handle, 0));
}

TEST(ChannelSlides, ShapesAndRules) {
  uint32_t handle = push_stream(22050, 2, 0);
  struct Case {
    const char* name;
    uint32_t id;
    float start, target;
    bool logarithmic;  // the shape expected
  };
  const Case cases[] = {
      {"linear volume", TONIX_ATTRIB_VOL, 0.0f, 1.0f, false},
      {"logarithmic from 0 is linear", TONIX_ATTRIB_VOL | TONIX_SLIDE_LOG, 0.0f, 1.0f, false},
      {"logarithmic volume", TONIX_ATTRIB_VOL | TONIX_SLIDE_LOG, 0.01f, 1.0f, true},
      {"pan", TONIX_ATTRIB_PAN, -1.0f, 1.0f, false},
  };
  using Clock = std::chrono::steady_clock;
  constexpr double kDuration = 0.4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t attribute = c.id & ~TONIX_SLIDE_LOG;
    ASSERT_TRUE(QA_ChannelSetAttribute(handle, attribute, c.start));
    auto before_start = Clock::now();
    ASSERT_TRUE(QA_ChannelSlideAttribute(handle, c.id, c.target, static_cast<uint32_t>(kDuration * 1000)));
    auto after_start = Clock::now();
    sleep_ms(200);
    auto before_read = Clock::now();
    float value = 0;
    ASSERT_TRUE(QA_ChannelGetAttribute(handle, attribute, &value));
    auto after_read = Clock::now();
    // The slide's own time lies between these bounds, whatever the scheduler did.
    auto fraction = [&](Clock::duration elapsed) {
      return std::clamp(std::chrono::duration<double>(elapsed).count() / kDuration, 0.0, 1.0);
    };
    auto shape = [&](double t) {
      return c.logarithmic ? c.start * std::pow(c.target / c.start, t) : c.start + (c.target - c.start) * t;
    };
    EXPECT_GE(value, shape(fraction(before_read - after_start)) - 1e-4);
    EXPECT_LE(value, shape(fraction(after_read - before_start)) + 1e-4);
    // Setting the attribute cancels its slide.
    ASSERT_TRUE(QA_ChannelSetAttribute(handle, attribute, c.start));
    EXPECT_FALSE(QA_ChannelIsSliding(handle, attribute));
  }
  // The rate slide starts from the channel's rate; a duration of 0 applies at once.
  ASSERT_TRUE(QA_ChannelSlideAttribute(handle, TONIX_ATTRIB_FREQ, 44100, 0));
  float rate = 0;
  ASSERT_TRUE(QA_ChannelGetAttribute(handle, TONIX_ATTRIB_FREQ, &rate));
  EXPECT_EQ(rate, 44100.0f);
  EXPECT_FALSE(QA_ChannelIsSliding(handle, 0));
  EXPECT_FALSE(QA_ChannelSlideAttribute(handle, TONIX_ATTRIB_BUFFER, 1, 100));
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLTYPE);
  ASSERT_TRUE(QA_ChannelSlideAttribute(handle, TONIX_ATTRIB_VOL, 0.5f, 1000));
  EXPECT_FALSE(QA_ChannelIsSliding(handle, TONIX_ATTRIB_VOL | TONIX_SLIDE_LOG));
  EXPECT_FALSE(QA_ChannelIsSliding(handle, TONIX_ATTRIB_BUFFER));
  EXPECT_EQ(QA_ErrorGetCode(), 0);
}

}  // namespace
}  // namespace qa::testing
