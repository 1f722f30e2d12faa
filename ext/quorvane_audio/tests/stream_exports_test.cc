// File and memory streams through the interface: formats, exact seeks,
// channel counts, the best stream, tags, memory copies and open errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <filesystem>
#include <fstream>

#include "engine_fixture.h"
#include "stream_fixture.h"
#include "test_hooks.h"

namespace qa::testing {
namespace {

using namespace std::string_literals;

constexpr int kRate = 44100;

class StreamExports : public StreamTest {};

TEST_F(StreamExports, DecodesEveryFormat) {
  const int64_t frames = 2 * kRate;
  std::string source = wav("tone.wav", {kRate, 2, false, 0}, testkit::tone_signal(frames, 2, kRate));
  struct Case {
    std::string name;
    std::vector<std::string> codec;
    bool exact;  // lossless: every frame comes back
  };
  const Case cases[] = {
      {"tone.flac", {"-c:a", "flac"}, true},
      {"tone.ogg", {"-c:a", "libvorbis", "-q:a", "3"}, false},
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, false},
      {"tone.mka", {"-c:a", "pcm_s16le"}, true},
  };
  std::vector<float> reference = read_frames(open_decoding(source), frames + 10);
  ASSERT_EQ(reference.size(), static_cast<size_t>(frames * 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t handle = open_decoding(encoded(source, c.name, c.codec));
    QA_ChannelInfo info{};
    ASSERT_TRUE(QA_ChannelGetInfo(handle, &info));
    EXPECT_EQ(info.freq, static_cast<uint32_t>(kRate));
    EXPECT_EQ(info.chans, 2u);
    std::vector<float> decoded = read_frames(handle, frames * 2);
    if (c.exact) {
      EXPECT_EQ(decoded, reference);
      EXPECT_EQ(QA_ChannelGetLength(handle, TONIX_POS_BYTE), static_cast<uint64_t>(frames * 8));
    } else {
      EXPECT_NEAR(static_cast<double>(decoded.size()) / 2, frames, 2048);
    }
    float data[2];
    EXPECT_EQ(QA_ChannelGetData(handle, data, 8), -1);  // after the end
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ENDED);
  }
}

TEST_F(StreamExports, SeeksToAFrameExactly) {
  const int64_t frames = 3 * kRate;
  std::string source = wav("tone.wav", {kRate, 2, false, 0}, testkit::tone_signal(frames, 2, kRate));
  const std::string files[] = {source, encoded(source, "tone.flac", {"-c:a", "flac"})};
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    std::vector<float> whole = read_frames(open_decoding(file), frames);
    ASSERT_EQ(whole.size(), static_cast<size_t>(frames * 2));
    for (int64_t target : {int64_t{12345}, int64_t{100000}, int64_t{7}}) {
      uint32_t handle = open_decoding(file);
      ASSERT_TRUE(QA_ChannelSetPosition(handle, static_cast<uint64_t>(target) * 8, TONIX_POS_BYTE));
      EXPECT_EQ(QA_ChannelGetPosition(handle, TONIX_POS_BYTE), static_cast<uint64_t>(target) * 8);
      std::vector<float> after = read_frames(handle, 1000);
      ASSERT_EQ(after.size(), 2000u);
      EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + target * 2)) << "target " << target;
      EXPECT_EQ(QA_ChannelGetPosition(handle, TONIX_POS_BYTE), static_cast<uint64_t>(target + 1000) * 8);
    }
  }
}

TEST_F(StreamExports, TenChannelsOpenAsEight) {
  auto markers = testkit::make_signal(4000, 10, [](int64_t, int c) { return (c + 1) / 16.0f; });
  struct Case {
    const char* name;
    uint32_t mask;
  };
  const Case cases[] = {{"unmasked.wav", 0}, {"masked.wav", 0x6FF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t handle = open_decoding(wav(c.name, {48000, 10, true, c.mask}, markers));
    EXPECT_EQ(channels_of(handle), 8);
    std::vector<float> out = read_frames(handle, 4000);
    ASSERT_EQ(out.size(), 4000u * 8);
    if (c.mask == 0) {  // without a layout the first 8 channels are kept as they are
      for (int channel = 0; channel < 8; ++channel) EXPECT_FLOAT_EQ(out[8 * 100 + channel], (channel + 1) / 16.0f);
    }
  }
}

TEST_F(StreamExports, ChannelLayoutChangingMidStream) {
  // Two files of one codec back to back: the decoder's layout changes at the
  // seam, which once handed swresample a missing plane.
  std::string stereo = wav("stereo.wav", {kRate, 2, false, 0}, testkit::tone_signal(kRate / 5, 2, kRate));
  std::string mono = wav("mono.wav", {kRate, 1, false, 0}, testkit::tone_signal(kRate / 5, 1, kRate));
  struct Case {
    std::string extension;
    std::vector<std::string> codec;
    bool stereo_first;
  };
  const Case cases[] = {
      {"mp3", {"-c:a", "libmp3lame"}, true},
      {"mp3", {"-c:a", "libmp3lame"}, false},
      {"ac3", {"-c:a", "ac3"}, true},
      {"ac3", {"-c:a", "ac3"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension + (c.stereo_first ? " stereo, then mono" : " mono, then stereo"));
    auto first = read_file(encoded(c.stereo_first ? stereo : mono, "first." + c.extension, c.codec));
    auto second = read_file(encoded(c.stereo_first ? mono : stereo, "second." + c.extension, c.codec));
    first.insert(first.end(), second.begin(), second.end());
    uint32_t handle = QA_StreamCreateFile(1, first.data(), 0, first.size(), TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT);
    ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
    const int channels = channels_of(handle);
    std::vector<float> decoded = read_frames(handle, kRate);
    const auto frames = static_cast<int64_t>(decoded.size()) / channels;
    EXPECT_GE(frames, 2 * kRate / 5);
    // The second file's audio reaches every channel.
    for (int channel = 0; channel < channels; ++channel) {
      double energy = 0;
      for (int64_t f = frames * 3 / 4; f < frames; ++f) energy += std::fabs(decoded[f * channels + channel]);
      EXPECT_GT(energy / static_cast<double>(frames / 4), 0.05) << "channel " << channel;
    }
    uint32_t sample = QA_SampleLoad(1, first.data(), 0, static_cast<uint32_t>(first.size()), 1, 0);
    EXPECT_NE(sample, 0u) << QA_ErrorGetCode();
  }
}

TEST_F(StreamExports, DeclaredLengthTooLongForBytes) {
  std::vector<int16_t> samples(7 * 8, 16384);
  auto bytes = testkit::rf64_bytes(8000, 8, samples, (uint64_t{1} << 61) - 16383);
  uint32_t handle = QA_StreamCreateFile(1, bytes.data(), 0, bytes.size(), TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT);
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  EXPECT_EQ(QA_ChannelGetLength(handle, TONIX_POS_BYTE), ~uint64_t{0});
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  EXPECT_EQ(read_frames(handle, 100), std::vector<float>(7 * 8, 0.5f));
}

TEST_F(StreamExports, HeadersClaimingGigabytesAllocateNothingLikeIt) {
  // A 60-byte WAV whose RIFF INFO entry claims 0x75000000 bytes: FFmpeg once
  // allocated and zeroed all of it while opening.
  auto bytes = testkit::wav_with_info_entry(0x75000000);
  const int64_t before = testkit::peak_resident_bytes();
  EXPECT_EQ(QA_StreamCreateFile(1, bytes.data(), 0, bytes.size(), TONIX_STREAM_DECODE), 0u);
  EXPECT_NE(QA_ErrorGetCode(), 0);
  EXPECT_LT(testkit::peak_resident_bytes() - before, int64_t{256} << 20);
}

TEST_F(StreamExports, DecodesTheStreamFFmpegRanksBest) {
  std::string mono = wav("mono.wav", {8000, 1, false, 0}, testkit::tone_signal(8000, 1, 8000));
  std::string stereo = wav("stereo.wav", {48000, 2, false, 0}, testkit::tone_signal(48000, 2, 48000));
  std::string both = folder().file("two.mkv");
  ASSERT_TRUE(testkit::write_two_stream_matroska(mono, stereo, both));
  uint32_t handle = open_decoding(both);
  QA_ChannelInfo info{};
  ASSERT_TRUE(QA_ChannelGetInfo(handle, &info));
  EXPECT_EQ(info.freq, 48000u);  // the second stream, marked default
  EXPECT_EQ(info.chans, 2u);
  EXPECT_EQ(read_frames(handle, 100000).size(), 48000u * 2);
}

TEST_F(StreamExports, TagListWithTitleAndChapters) {
  std::string silence = wav("silence.wav", {8000, 1, false, 0}, std::vector<float>(8000 * 80, 0.0f));
  std::string file = folder().file("chapters.mkv");
  ASSERT_TRUE(testkit::write_matroska_with_chapters(silence, file, "Night Train", {0, 75500}, 80000));
  uint32_t handle = open_decoding(file);
  const char* tags = QA_ChannelGetTags(handle, TONIX_TAG_OGG);
  ASSERT_NE(tags, nullptr) << QA_ErrorGetCode();
  // FFmpeg's Matroska reader reports the file's muxing application as an
  // ENCODER item ("Lavf" for bit-exact output), after the title.
  const std::string expected =
      "TITLE=Night Train\0ENCODER=Lavf\0CHAPTER001=00:00:00.000\0CHAPTER002=00:01:15.500\0\0"s;
  EXPECT_EQ(std::string(tags, expected.size()), expected);

  // A file's other tag types have no text.
  for (uint32_t type : {TONIX_TAG_ID3V2, TONIX_TAG_HTTP, TONIX_TAG_ICY, TONIX_TAG_META, 9u}) {
    EXPECT_EQ(QA_ChannelGetTags(handle, type), nullptr);
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  }
}

TEST_F(StreamExports, OggCommentsAndMp3BitRate) {
  std::string source = wav("tone.wav", {kRate, 2, false, 0}, testkit::tone_signal(10 * kRate, 2, kRate));
  uint32_t ogg = open_decoding(encoded(source, "tone.ogg",
                                       {"-c:a", "libvorbis", "-metadata", "title=Two Words", "-metadata",
                                        "artist=Someone"}));
  const char* tags = QA_ChannelGetTags(ogg, TONIX_TAG_OGG);
  ASSERT_NE(tags, nullptr);
  std::vector<std::string> entries;
  for (const char* p = tags; *p != '\0'; p += std::strlen(p) + 1) entries.emplace_back(p);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "TITLE=Two Words"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "ARTIST=Someone"), entries.end());

  uint32_t mp3 = open_decoding(encoded(source, "tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}));
  float bitrate = 0;
  ASSERT_TRUE(QA_ChannelGetAttribute(mp3, TONIX_ATTRIB_BITRATE, &bitrate));
  EXPECT_EQ(bitrate, 128.0f);
}

TEST_F(StreamExports, MemoryCopyOutlivesTheCallersBuffer) {
  auto signal = testkit::tone_signal(20000, 2, 22050);
  auto bytes = std::make_unique<std::vector<uint8_t>>(testkit::wav_bytes({22050, 2, true, 0}, signal));
  // Only the bytes at [offset, offset + length) are copied.
  std::vector<uint8_t> padded(100 + bytes->size() + 50, 0xEE);
  std::copy(bytes->begin(), bytes->end(), padded.begin() + 100);
  uint32_t handle = QA_StreamCreateFile(1, padded.data(), 100, bytes->size(), TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT);
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  std::fill(padded.begin(), padded.end(), 0x55);
  std::vector<uint8_t>().swap(padded);
  EXPECT_EQ(read_frames(handle, 30000), signal);
  EXPECT_EQ(QA_StreamGetFilePosition(handle, TONIX_FILEPOS_SIZE), bytes->size());
}

TEST_F(StreamExports, OpenErrors) {
  std::string random_file = folder().file("random.bin");
  auto noise = testkit::random_bytes(65536, 1234);
  {
    std::ofstream out(random_file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(noise.data()), static_cast<std::streamsize>(noise.size()));
  }
  const std::string missing = folder().file("none.wav");
  struct Case {
    const char* name;
    std::function<uint32_t()> open;
    int error;
  };
  const Case cases[] = {
      {"null name", [] { return QA_StreamCreateFile(0, nullptr, 0, 0, 0); }, TONIX_ERROR_FILEOPEN},
      {"null data", [] { return QA_StreamCreateFile(1, nullptr, 0, 10, 0); }, TONIX_ERROR_FILEOPEN},
      {"missing", [&] { return QA_StreamCreateFile(0, missing.c_str(), 0, 0, 0); }, TONIX_ERROR_FILEOPEN},
      {"random file", [&] { return QA_StreamCreateFile(0, random_file.c_str(), 0, 0, 0); }, TONIX_ERROR_FILEFORM},
      {"random memory", [&] { return QA_StreamCreateFile(1, noise.data(), 0, noise.size(), 0); },
       TONIX_ERROR_FILEFORM},
      {"empty memory", [&] { return QA_StreamCreateFile(1, noise.data(), 0, 0, 0); }, TONIX_ERROR_FILEFORM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.open(), 0u);
    EXPECT_EQ(QA_ErrorGetCode(), c.error);
  }
}

TEST_F(StreamExports, UnicodeNames) {
  std::string path = wav("\xC3\xA9t\xC3\xA9.wav", {8000, 1, false, 0}, std::vector<float>(800, 0.5f));
  std::u16string name;
  for (char c : folder().path() + "/") name.push_back(static_cast<char16_t>(c));
  name += u"\u00E9t\u00E9.wav";
  uint32_t handle = QA_StreamCreateFile(0, name.c_str(), 0, 0, TONIX_UNICODE | TONIX_STREAM_DECODE);
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  QA_ChannelInfo info{};
  ASSERT_TRUE(QA_ChannelGetInfo(handle, &info));
  EXPECT_EQ(info.flags & TONIX_UNICODE, 0u);
}

TEST_F(StreamExports, ThreadFedStreamPlaysAndSeeks) {
  open_manual_device(1, 48000);
  std::string file = wav("dc.wav", {48000, 1, true, 0}, std::vector<float>(48000 * 2, 0.5f));
  uint32_t handle = QA_StreamCreateFile(0, file.c_str(), 0, 0, TONIX_SAMPLE_FLOAT);
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  // The decoder thread fills the ring buffer (bounded wait).
  for (int i = 0; i < 200 && QA_ChannelGetData(handle, nullptr, TONIX_DATA_AVAILABLE) < 48000 * 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(QA_ChannelGetData(handle, nullptr, TONIX_DATA_AVAILABLE), 48000 * 4);
  EXPECT_EQ(QA_StreamGetFilePosition(handle, TONIX_FILEPOS_BUFFERING), 0u);
  ASSERT_TRUE(QA_ChannelPlay(handle, 0));
  std::vector<float> period = test_hooks::render_device(1, 480);
  ASSERT_EQ(period.size(), 960u);
  EXPECT_FLOAT_EQ(period[100], 0.5f);
  EXPECT_EQ(QA_ChannelGetPosition(handle, TONIX_POS_BYTE), 480u * 4);
  // Reading a playing channel is not offered.
  float buffer[4];
  EXPECT_EQ(QA_ChannelGetData(handle, buffer, 4), -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);

  ASSERT_TRUE(QA_ChannelSetPosition(handle, 90000 * 4, TONIX_POS_BYTE));
  EXPECT_EQ(QA_ChannelGetPosition(handle, TONIX_POS_BYTE), 90000u * 4);
  for (int i = 0; i < 200 && QA_ChannelGetData(handle, nullptr, TONIX_DATA_AVAILABLE) < 6000 * 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(QA_ChannelGetData(handle, nullptr, TONIX_DATA_AVAILABLE), 6000 * 4);  // what is left after 90000
  EXPECT_TRUE(QA_StreamFree(handle));
}

}  // namespace
}  // namespace qa::testing
