// The MP3 file encoder, checked by reading its files back with FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "temporary_folder.h"
#include "tests/engine_fixture.h"
#include "tests/mp3_probe.h"

namespace qa::testing {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TemporaryFolder;

constexpr double kPi = 3.14159265358979323846;

// The stream only gives the encoder its rate, channel count and sample flags, which decide how
// QA_Encode_Write reads bytes. EXPECT rather than ASSERT is used here because this function
// returns a value.
uint32_t decoding_stream(uint32_t rate, uint32_t channels, uint32_t flags) {
  uint32_t handle = QA_StreamCreate(rate, channels, flags | TONIX_STREAM_DECODE, STREAMPROC_DUMMY, nullptr);
  EXPECT_NE(handle, 0u) << QA_ErrorGetCode();
  return handle;
}

// Interleaved: every channel of a frame gets the same value, for frames × channels samples in all.
std::vector<float> sine(int frames, int channels, int rate, double hertz, float amplitude) {
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  for (int i = 0; i < frames; ++i) {
    float value = amplitude * static_cast<float>(std::sin(2 * kPi * hertz * i / rate));
    for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(i * channels + c)] = value;
  }
  return samples;
}

TEST(Mp3Encoder, WritesBitRateTitleAndBothTags) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "tagged.mp3";
  uint32_t stream = decoding_stream(44100, 2, TONIX_SAMPLE_FLOAT);
  // The option string is parsed like a command line, so the quoted "Two Words" stays a single
  // title argument.
  uint32_t encoder = QA_Encode_MP3_StartFile(stream, R"(--add-id3v2 -b 192 --tt "Two Words")", 0, file.c_str());
  ASSERT_NE(encoder, 0u) << QA_ErrorGetCode();
  const std::vector<float> second = sine(44100, 2, 44100, 440.0, 0.5f);
  for (int i = 0; i < 10; ++i) {
    // One second of stereo floats is 88200 × 4 = 352800 bytes, and ten writes give 441000 frames.
    ASSERT_EQ(QA_Encode_Write(encoder, second.data(), static_cast<uint32_t>(second.size() * 4)), 1);
  }
  ASSERT_EQ(QA_Encode_Stop(encoder), 1);
  EXPECT_EQ(QA_ErrorGetCode(), 0);

  const std::vector<unsigned char> bytes = read_bytes(file);
  // The file must hold the "ID3" header at the start and the 128-byte ID3v1 tag, which begins with
  // "TAG", at the end.
  ASSERT_GT(bytes.size(), 128u + 10u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
  const size_t v1 = bytes.size() - 128;
  EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(v1), bytes.begin() + static_cast<long>(v1) + 3), "TAG");
  // The title field follows "TAG" at offset 3. Reading up to the first NUL and keeping 9
  // characters ignores any padding after the title.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[v1 + 3])).substr(0, 9), "Two Words");

  DecodedFile decoded = decode_file(file);
  ASSERT_TRUE(decoded.opened);
  EXPECT_EQ(decoded.bit_rate, 192000);
  EXPECT_EQ(decoded.title, "Two Words");
  EXPECT_EQ(decoded.channels, 2);
  EXPECT_EQ(decoded.frames(), 441000);  // the information frame lets the decoder trim the padding

  // And through the engine's own file streams.
  uint32_t reopened = QA_StreamCreateFile(0, file.c_str(), 0, 0, TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT);
  ASSERT_NE(reopened, 0u) << QA_ErrorGetCode();
  float bitrate = 0.0f;
  // The bitrate attribute is in kbit/s, so 192 matches the "-b 192" option.
  ASSERT_EQ(QA_ChannelGetAttribute(reopened, TONIX_ATTRIB_BITRATE, &bitrate), 1);
  EXPECT_EQ(bitrate, 192.0f);
  std::vector<std::string> tags;
  // The tags come back as NUL-terminated "KEY=value" strings ended by an empty one, and the loop
  // steps past each terminator.
  for (const char* p = QA_ChannelGetTags(reopened, TONIX_TAG_OGG); p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
    tags.emplace_back(p);
  }
  EXPECT_NE(std::find(tags.begin(), tags.end(), "TITLE=Two Words"), tags.end());
  std::vector<float> buffer(2 * 8192);
  int64_t frames = 0;
  // The loop is capped at 1000 reads. Each read returns bytes, and a stereo float frame is 8
  // bytes.
  for (int reads = 0; reads < 1000; ++reads) {
    int got = QA_ChannelGetData(reopened, buffer.data(), static_cast<uint32_t>(buffer.size() * 4));
    if (got <= 0) break;
    frames += got / 8;
  }
  EXPECT_EQ(frames, 441000);
  QA_StreamFree(reopened);
  fs::remove(file);
}

TEST(Mp3Encoder, StartFileErrors) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "errors.mp3";
  uint32_t stream = decoding_stream(44100, 2, 0);
  // An unknown channel gives TONIX_ERROR_HANDLE, a null file name TONIX_ERROR_FILEOPEN, and a
  // folder that does not exist TONIX_ERROR_CREATE.
  EXPECT_EQ(QA_Encode_MP3_StartFile(0x7777777, nullptr, 0, file.c_str()), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  EXPECT_EQ(QA_Encode_MP3_StartFile(stream, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_FILEOPEN);
  const fs::path missing = folder.path() / "no_such_folder" / "out.mp3";
  EXPECT_EQ(QA_Encode_MP3_StartFile(stream, nullptr, 0, missing.c_str()), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_CREATE);

  // "-b" with nothing after it ends the parsing: 128 kbit/s stays.
  uint32_t encoder = QA_Encode_MP3_StartFile(stream, "-b", 0, file.c_str());
  ASSERT_NE(encoder, 0u) << QA_ErrorGetCode();
  // Only one encoder runs per channel, so a second start while the first is active fails with
  // TONIX_ERROR_ALREADY.
  EXPECT_EQ(QA_Encode_MP3_StartFile(stream, nullptr, 0, file.c_str()), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ALREADY);
  // A null buffer with 4000 bytes is refused. With 3 bytes, less than one 4-byte frame of 16-bit
  // stereo, there is nothing to encode, so the call succeeds.
  EXPECT_EQ(QA_Encode_Write(encoder, nullptr, 4000), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
  EXPECT_EQ(QA_Encode_Write(encoder, nullptr, 3), 1);  // less than a frame: nothing to encode
  // Two seconds of 16-bit stereo silence; the byte count is samples × 2.
  std::vector<int16_t> silence(2 * 44100 * 2);
  ASSERT_EQ(QA_Encode_Write(encoder, silence.data(), static_cast<uint32_t>(silence.size() * 2)), 1);
  ASSERT_EQ(QA_Encode_Stop(encoder), 1);
  // After Stop the encoder handle is gone, so both Stop and Write answer TONIX_ERROR_HANDLE.
  EXPECT_EQ(QA_Encode_Stop(encoder), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  EXPECT_EQ(QA_Encode_Write(encoder, silence.data(), 4), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  EXPECT_EQ(decode_file(file).bit_rate, 128000);

  // A UTF-16 name and options with TONIX_UNICODE.
  const std::string base = (folder.path() / "wide_").string();  // ASCII
  // Widening char by char gives valid UTF-16 only because the base path is ASCII.
  std::u16string wide_name(base.begin(), base.end());
  wide_name += u"\u00fc.mp3";
  // With TONIX_UNICODE both the options and the file name are read as UTF-16, and the file is
  // created under the UTF-8 form of the name.
  encoder = QA_Encode_MP3_StartFile(stream, u"--tt \"Gr\u00fc\u00dfe\"", TONIX_UNICODE, wide_name.c_str());
  ASSERT_NE(encoder, 0u) << QA_ErrorGetCode();
  ASSERT_EQ(QA_Encode_Stop(encoder), 1);
  const fs::path utf8_file = base + "\xC3\xBC.mp3";
  EXPECT_TRUE(fs::exists(utf8_file));
  fs::remove(utf8_file);

  EXPECT_EQ(QA_Encode_Start(), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  EXPECT_EQ(QA_Encode_CastInit(), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  fs::remove(file);
}

// Writes in every interface format count whole frames only; 8-bit data is
// read as unsigned bytes (not as 16-bit), and wider channels keep the first two.
TEST(Mp3Encoder, WritesCountWholeFramesOfEachFormat) {
  TemporaryFolder folder;
  struct Case {
    const char* name;
    uint32_t channels, flags, bytes_per_write;
    int writes;
    int64_t frames;
    int decoded_channels;
  };
  // Leftover bytes are dropped per write. 1001 bytes of 16-bit mono make 500 frames, and 100
  // writes give 50000. As 8-bit the same bytes make 1001 frames, and 50 writes give 50050. Float
  // stereo gives 4410 frames and 5 spare bytes per write. Six 16-bit channels take 12 bytes per
  // frame and decode as 2 channels.
  const Case cases[] = {
      {"16-bit mono, 1001 bytes", 1, 0, 1001, 100, 50000, 1},
      {"8-bit mono, 1001 bytes", 1, TONIX_SAMPLE_8BITS, 1001, 50, 50050, 1},
      {"float stereo, a frame and 5 bytes", 2, TONIX_SAMPLE_FLOAT, 8 * 4410 + 5, 10, 44100, 2},
      {"16-bit six channels", 6, 0, 12 * 4410, 10, 44100, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder.path() / "frames.mp3";
    uint32_t stream = decoding_stream(44100, c.channels, c.flags);
    uint32_t encoder = QA_Encode_MP3_StartFile(stream, nullptr, 0, file.c_str());
    ASSERT_NE(encoder, 0u) << QA_ErrorGetCode();
    // A 441 Hz sine at half scale in the channel's own sample format; the
    // bytes after the last whole frame of each write are ignored.
    const int sample_bytes = (c.flags & TONIX_SAMPLE_FLOAT) ? 4 : (c.flags & TONIX_SAMPLE_8BITS) ? 1 : 2;
    const int frames_per_write = static_cast<int>(c.bytes_per_write / (sample_bytes * c.channels));
    std::vector<unsigned char> data(c.bytes_per_write);
    for (int w = 0; w < c.writes; ++w) {
      for (int f = 0; f < frames_per_write; ++f) {
        double value = 0.5 * std::sin(2 * kPi * 441.0 * (w * frames_per_write + f) / 44100.0);
        for (uint32_t channel = 0; channel < c.channels; ++channel) {
          // Byte offset of the channel's sample in the interleaved frame.
          unsigned char* at = &data[(static_cast<size_t>(f) * c.channels + channel) * static_cast<size_t>(sample_bytes)];
          if (sample_bytes == 4) {
            float sample = static_cast<float>(value);
            std::memcpy(at, &sample, 4);
          } else if (sample_bytes == 2) {
            int16_t sample = static_cast<int16_t>(std::lround(value * 32767.0));
            std::memcpy(at, &sample, 2);
          } else {
            *at = static_cast<unsigned char>(std::lround(128.0 + value * 127.0));
          }
        }
      }
      ASSERT_EQ(QA_Encode_Write(encoder, data.data(), c.bytes_per_write), 1) << QA_ErrorGetCode();
    }
    ASSERT_EQ(QA_Encode_Stop(encoder), 1);
    DecodedFile decoded = decode_file(file);
    ASSERT_TRUE(decoded.opened);
    EXPECT_EQ(decoded.channels, c.decoded_channels);
    EXPECT_EQ(decoded.frames(), c.frames);
    // Half scale survives the round trip (16-bit read of 8-bit bytes would be noise near full scale).
    float peak = 0.0f;
    for (float v : decoded.samples) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5f, 0.05f);
    // Each case frees its stream, so the next case opens a new encoder on a new channel while
    // reusing the same file name.
    QA_StreamFree(stream);
    fs::remove(file);
  }
}

TEST(Mp3Encoder, TapWritesWhatThePlayingChannelPlayed) {
  TemporaryFolder folder;
  // Rendering is driven by hand here. With the encoder started on a playing channel, it takes the
  // frames the mix actually played.
  open_manual_device(1, 48000);
  const fs::path file = folder.path() / "tap.mp3";
  const std::vector<float> data = sine(48000, 2, 48000, 440.0, 0.5f);
  uint32_t stream = float_stream(48000, 2);
  ASSERT_GE(QA_StreamPutData(stream, data.data(), static_cast<uint32_t>(data.size() * 4)), 0);
  uint32_t encoder = QA_Encode_MP3_StartFile(stream, nullptr, 0, file.c_str());
  ASSERT_NE(encoder, 0u) << QA_ErrorGetCode();
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  // 100 periods of 480 frames make 48000 frames, the whole second that was put.
  for (int period = 0; period < 100; ++period) ASSERT_FALSE(test_hooks::render_device(1, 480).empty());
  ASSERT_EQ(position_of(stream), 48000);
  ASSERT_EQ(QA_Encode_Stop(encoder), 1);  // the thread drains its ring before the file is finished

  DecodedFile decoded = decode_file(file);
  ASSERT_TRUE(decoded.opened);
  ASSERT_EQ(decoded.frames(), 48000);
  // Sample-aligned: one frame of shift alone would leave an error of about 0.027.
  double error = 0.0;
  for (size_t i = 0; i < data.size(); ++i) error += std::pow(decoded.samples[i] - data[i], 2);
  EXPECT_LT(std::sqrt(error / static_cast<double>(data.size())), 0.022);
  fs::remove(file);
}

// Freeing the channel finishes the file: the ID3v1 tag and title are written and all 22050 frames
// are there. The encoder handle is then unknown, so Stop fails with TONIX_ERROR_HANDLE.
TEST(Mp3Encoder, FreeingTheChannelFinishesTheFile) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "freed.mp3";
  uint32_t stream = decoding_stream(22050, 1, TONIX_SAMPLE_FLOAT);
  uint32_t encoder = QA_Encode_MP3_StartFile(stream, "--tt Freed", 0, file.c_str());
  ASSERT_NE(encoder, 0u) << QA_ErrorGetCode();
  const std::vector<float> data = sine(22050, 1, 22050, 300.0, 0.25f);
  ASSERT_EQ(QA_Encode_Write(encoder, data.data(), static_cast<uint32_t>(data.size() * 4)), 1);
  ASSERT_EQ(QA_StreamFree(stream), 1);
  EXPECT_EQ(QA_Encode_Stop(encoder), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);

  const std::vector<unsigned char> bytes = read_bytes(file);
  ASSERT_GT(bytes.size(), 128u);
  EXPECT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");
  DecodedFile decoded = decode_file(file);
  EXPECT_EQ(decoded.title, "Freed");
  EXPECT_EQ(decoded.frames(), 22050);
  fs::remove(file);
}

}  // namespace
}  // namespace qa::testing
