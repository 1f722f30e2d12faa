// File and memory streams through the interface: formats, exact seeks,
// channel counts, the best stream, tags, memory copies and open errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "src/devices/test_hooks.h"
#include "tests/engine_fixture.h"
#include "tests/stream_fixture.h"

namespace qa::testing {
namespace {

using namespace std::string_literals;

// The sample rate shared by most of the generated files below.
constexpr int kRate = 44100;

class StreamExports : public StreamTest {};

TEST_F(StreamExports, DecodesEveryFormat) {
  // 2 × 44100 = 88200 frames per channel.
  const int64_t frames = 2 * kRate;
  std::string source = wav("tone.wav", {kRate, 2, false, 0}, tone_signal(frames, 2, kRate));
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
  // The WAV decode is the reference each lossless format must match sample for sample. The cap of
  // frames + 10 would expose any extra frames.
  std::vector<float> reference = read_frames(open_decoding(source), frames + 10);
  ASSERT_EQ(reference.size(), static_cast<size_t>(frames * 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Converts the WAV with the given encoder arguments and opens the result for decoding.
    uint32_t handle = open_decoding(encoded(source, c.name, c.codec));
    QA_ChannelInfo info{};
    ASSERT_TRUE(QA_ChannelGetInfo(handle, &info));
    EXPECT_EQ(info.freq, static_cast<uint32_t>(kRate));
    EXPECT_EQ(info.chans, 2u);
    std::vector<float> decoded = read_frames(handle, frames * 2);
    if (c.exact) {
      EXPECT_EQ(decoded, reference);
      // Each stereo float frame is 8 bytes, so the length is 88200 × 8 = 705600.
      EXPECT_EQ(QA_ChannelGetLength(handle, TONIX_POS_BYTE), static_cast<uint64_t>(frames * 8));
    } else {
      // Lossy codecs may add or trim up to 2048 frames around the 88200 frames of the source.
      EXPECT_NEAR(static_cast<double>(decoded.size()) / 2, frames, 2048);
    }
    float data[2];
    EXPECT_EQ(QA_ChannelGetData(handle, data, 8), -1);  // after the end
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ENDED);
  }
}

// The first frame of the page after the middle one: Ogg pages end with the
// position (granule) their last packet reaches.
int64_t middle_page_end(const std::string& path) {
  // Scans the raw bytes for every "OggS" capture pattern and reads the page's granule position.
  const std::vector<uint8_t> bytes = read_file(path);
  std::vector<int64_t> granules;
  // at + 14 keeps the 8 granule bytes, at offsets 6 to 13 of the page header, inside the buffer.
  for (size_t at = 0; at + 14 <= bytes.size(); ++at) {
    if (std::memcmp(&bytes[at], "OggS", 4) != 0) continue;
    int64_t granule = 0;
    // The granule is little-endian, so the loop starts from its last byte and shifts each earlier
    // one in below it.
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | bytes[at + 6 + static_cast<size_t>(i)];
    // Header pages carry 0 and pages with no finished packet carry all ones (which reads as -1).
    // Both fail the > 0 test and are left out.
    if (granule > 0) granules.push_back(granule);
  }
  // With five audio pages this returns the granule of the third. It returns -1 when none is found.
  return granules.empty() ? -1 : granules[granules.size() / 2];
}

// Converts a byte position back to stereo float frames, at 8 bytes each.
uint64_t position_frames(uint32_t handle) { return QA_ChannelGetPosition(handle, TONIX_POS_BYTE) / 8; }

// Seek targets across each file, one handle per format in the table's order
// (so forwards and backwards), each read compared with a decode from the
// start. MP3 frames depend on the bit reservoir of the frames before them,
// Vorbis blocks overlap their neighbours, and FLAC's last block is short.
TEST_F(StreamExports, SeeksToAFrameExactly) {
  // 3 × 44100 = 132300 frames. With FLAC blocks of 4608 frames this is 28 full blocks plus 3276.
  const int64_t frames = 3 * kRate;
  std::string source = wav("noise.wav", {kRate, 2, false, 0}, noise_signal(frames, 2, 31));
  struct Format {
    std::string name;
    std::function<std::string()> make;
    std::function<int64_t(const std::string&)> boundary;  // the first frame of a frame, block or page
  };
  const Format formats[] = {
      {"wav", [&] { return source; }, [](auto&) { return 40960; }},
      // FFmpeg's FLAC encoder writes blocks of 4608 frames; the last holds 3276.
      {"flac", [&] { return encoded(source, "noise.flac", {"-c:a", "flac", "-frame_size", "4608"}); },
       [](auto&) { return 10 * 4608; }},
      {"ogg", [&] { return encoded(source, "noise.ogg", {"-c:a", "libvorbis", "-q:a", "3"}); }, middle_page_end},
      // Decoding starts 1105 frames into the first MP3 frame (the encoder's
      // and the decoder's delay), so frames begin at 47 + 1152 k.
      {"mp3",
       [&] {
         std::string path = folder().file("noise.mp3");
         // EXPECT rather than ASSERT, because ASSERT cannot be used in a lambda that returns a
         // value.
         EXPECT_TRUE(encode_with_lame(source, path, {"-b", "128"}));
         return path;
       },
       [](auto&) { return 47 + 20 * 1152; }},
      // Frames of 576 frames at 22.05 kHz: the delay spans two of them.
      {"mp3, 22.05 kHz VBR",
       [&] {
         std::string path = folder().file("noise22.mp3");
         EXPECT_TRUE(encode_with_lame(source, path, {"-V", "5", "--resample", "22.05"}));
         return path;
       },
       [](auto&) { return 47 + 40 * 576; }},
  };
  // frame works out the target from the decoded length and the format's boundary. ok tells whether
  // the seek must succeed.
  struct Target {
    const char* what;
    std::function<int64_t(int64_t length, int64_t boundary)> frame;
    bool ok;
  };
  // The table's order makes the single handle seek forwards and then back again. For the last two
  // entries, one frame past the end must be refused and the end itself accepted.
  const Target targets[] = {
      {"start", [](int64_t, int64_t) { return 0; }, true},
      {"inside the first frame", [](int64_t, int64_t) { return 7; }, true},
      {"before a boundary", [](int64_t, int64_t b) { return b - 1; }, true},
      {"on a boundary", [](int64_t, int64_t b) { return b; }, true},
      {"after a boundary", [](int64_t, int64_t b) { return b + 1; }, true},
      {"far on", [](int64_t length, int64_t) { return std::min<int64_t>(100000, length * 3 / 4); }, true},
      {"in the last block", [](int64_t length, int64_t) { return length - 300; }, true},
      {"back into the block before the last", [](int64_t length, int64_t) { return length - 6000; }, true},
      {"far back", [](int64_t, int64_t) { return 12345; }, true},
      {"past the end", [](int64_t length, int64_t) { return length + 1; }, false},
      {"the end", [](int64_t length, int64_t) { return length; }, true},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.name);
    const std::string file = format.make();
    // A full decode from the start, against which every read after a seek is compared.
    const std::vector<float> whole = read_frames(open_decoding(file), 2 * frames);
    // The length is taken from what really decodes, not from the source's 132300 frames, since
    // lossy encoders change the count.
    const auto length = static_cast<int64_t>(whole.size() / 2);
    ASSERT_GT(length, frames / 3);
    const int64_t boundary = format.boundary(file);
    // A single handle serves all targets, so each seek starts from where the previous read
    // stopped.
    const uint32_t handle = open_decoding(file);
    EXPECT_EQ(QA_ChannelGetLength(handle, TONIX_POS_BYTE), static_cast<uint64_t>(length * 8));
    for (const auto& target : targets) {
      const int64_t frame = target.frame(length, boundary);
      SCOPED_TRACE(::testing::Message() << target.what << ": frame " << frame);
      const uint64_t before = position_frames(handle);
      EXPECT_EQ(QA_ChannelSetPosition(handle, static_cast<uint64_t>(frame) * 8, TONIX_POS_BYTE), target.ok ? 1 : 0);
      if (!target.ok) {
        EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_POSITION);
        EXPECT_EQ(position_frames(handle), before);  // and the reads go on from there
      }
      // After a refused seek this is the position kept from before. It is clamped so that reading
      // at the end expects 0 frames.
      const auto from = std::min<int64_t>(static_cast<int64_t>(position_frames(handle)), length);
      const std::vector<float> after = read_frames(handle, 2048);
      // For example, "in the last block" starts 300 frames before the end, so 300 frames come
      // back, not 2048.
      const int64_t expected = std::min<int64_t>(2048, length - from);
      EXPECT_EQ(static_cast<int64_t>(after.size() / 2), expected);
      const size_t compared = std::min(after.size(), static_cast<size_t>(expected * 2));
      // Every sample read after the seek must equal the full decode at the same frame.
      EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<long>(compared), whole.begin() + from * 2));
      // The position advances by exactly the number of frames read.
      EXPECT_EQ(position_frames(handle), static_cast<uint64_t>(from + expected));
    }
    float frame[2];
    // The last target left the stream at its end, so any further read fails with ENDED.
    EXPECT_EQ(QA_ChannelGetData(handle, frame, 8 | TONIX_DATA_FLOAT), -1);
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ENDED);
  }
}

// Encoders add frames before and after the audio and declare how many in the
// MP3's information frame; the decoder trims them, so must the length.
TEST_F(StreamExports, Mp3LengthLeavesOutTheEncodersDelayAndPadding) {
  // 88323 frames is not a multiple of 1152, so the encoders have to pad the last MP3 frame.
  const int64_t frames = 2 * kRate + 123;
  const std::vector<float> signal = noise_signal(frames, 2, 7);
  std::string source = wav("noise.wav", {kRate, 2, false, 0}, signal);
  auto lame = [&](const std::string& name, const std::vector<std::string>& options) {
    std::string path = folder().file(name);
    EXPECT_TRUE(encode_with_lame(source, path, options));
    return path;
  };
  // The engine's own encoder, behind an ID3v2 tag.
  auto engine = [&] {
    std::string path = folder().file("engine.mp3");
    // The stream supplies only the rate, channel count and float format for the encoder. The
    // samples are handed straight to QA_Encode_Write.
    uint32_t stream = QA_StreamCreate(kRate, 2, TONIX_SAMPLE_FLOAT | TONIX_STREAM_DECODE, STREAMPROC_DUMMY, nullptr);
    uint32_t encoder = QA_Encode_MP3_StartFile(stream, "--add-id3v2 --tt Gapless", 0, path.c_str());
    EXPECT_NE(encoder, 0u) << QA_ErrorGetCode();
    // The size is in bytes: samples × 4 for float.
    EXPECT_EQ(QA_Encode_Write(encoder, signal.data(), static_cast<uint32_t>(signal.size() * 4)), 1);
    EXPECT_EQ(QA_Encode_Stop(encoder), 1);
    return path;
  };
  struct Case {
    const char* what;
    std::function<std::string()> make;
  };
  const Case cases[] = {
      {"lame, constant bit rate", [&] { return lame("cbr.mp3", {"-b", "128"}); }},
      {"lame, variable bit rate at 22.05 kHz", [&] { return lame("vbr.mp3", {"-V", "5", "--resample", "22.05"}); }},
      {"FFmpeg's libmp3lame", [&] { return encoded(source, "lavc.mp3", {"-c:a", "libmp3lame"}); }},
      {"the engine's encoder", engine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t handle = open_decoding(c.make());
    // Taken before any decoding, so it must come from the file's header information rather than
    // from counting frames.
    const uint64_t length = QA_ChannelGetLength(handle, TONIX_POS_BYTE);
    const auto decoded = static_cast<uint64_t>(read_frames(handle, 2 * frames).size() / 2);
    EXPECT_GT(decoded, static_cast<uint64_t>(frames / 3));
    // The declared length has to equal the frames that really decode, with the delay and padding
    // removed.
    EXPECT_EQ(length, decoded * 8);
    EXPECT_EQ(QA_ChannelGetPosition(handle, TONIX_POS_BYTE), decoded * 8);
  }
}

TEST_F(StreamExports, TenChannelsOpenAsEight) {
  // Channel c holds the constant (c + 1) / 16, so channel 0 reads 0.0625 and channel 9 reads
  // 0.625. This makes each output channel identifiable.
  auto markers = make_signal(4000, 10, [](int64_t, int c) { return (c + 1) / 16.0f; });
  struct Case {
    const char* name;
    uint32_t mask;
  };
  // The same ten channels, written once with no channel mask and once with a mask.
  const Case cases[] = {{"unmasked.wav", 0}, {"masked.wav", 0x6FF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t handle = open_decoding(wav(c.name, {48000, 10, true, c.mask}, markers));
    // Both files come out with 8 channels.
    EXPECT_EQ(channels_of(handle), 8);
    std::vector<float> out = read_frames(handle, 4000);
    ASSERT_EQ(out.size(), 4000u * 8);
    if (c.mask == 0) {  // without a layout the first 8 channels are kept as they are
      // Frame 100 starts at float index 800, and its channels must carry 0.0625 up to 0.5 in
      // order.
      for (int channel = 0; channel < 8; ++channel) EXPECT_FLOAT_EQ(out[8 * 100 + channel], (channel + 1) / 16.0f);
    }
  }
}

TEST_F(StreamExports, ChannelLayoutChangingMidStream) {
  // Two files of one codec back to back: the decoder's layout changes at the
  // seam, which once handed swresample a missing plane.
  std::string stereo = wav("stereo.wav", {kRate, 2, false, 0}, tone_signal(kRate / 5, 2, kRate));
  std::string mono = wav("mono.wav", {kRate, 1, false, 0}, tone_signal(kRate / 5, 1, kRate));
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
    // The two files are encoded separately and joined byte for byte into one memory buffer.
    auto first = read_file(encoded(c.stereo_first ? stereo : mono, "first." + c.extension, c.codec));
    auto second = read_file(encoded(c.stereo_first ? mono : stereo, "second." + c.extension, c.codec));
    first.insert(first.end(), second.begin(), second.end());
    // Memory mode: the pointer, a start offset of 0 and the buffer's length.
    uint32_t handle = QA_StreamCreateFile(1, first.data(), 0, first.size(), TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT);
    ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
    const int channels = channels_of(handle);
    std::vector<float> decoded = read_frames(handle, kRate);
    const auto frames = static_cast<int64_t>(decoded.size()) / channels;
    // Each file holds kRate / 5 = 8820 frames, so at least 17640 frames must decode across the
    // seam.
    EXPECT_GE(frames, 2 * kRate / 5);
    // The second file's audio reaches every channel.
    for (int channel = 0; channel < channels; ++channel) {
      double energy = 0;
      // The last quarter of the output lies inside the second file. A silent channel there would
      // average near 0 instead of above 0.05.
      for (int64_t f = frames * 3 / 4; f < frames; ++f) energy += std::fabs(decoded[f * channels + channel]);
      EXPECT_GT(energy / static_cast<double>(frames / 4), 0.05) << "channel " << channel;
    }
    // The same joined bytes must also load as a sample.
    uint32_t sample = QA_SampleLoad(1, first.data(), 0, static_cast<uint32_t>(first.size()), 1, 0);
    EXPECT_NE(sample, 0u) << QA_ErrorGetCode();
  }
}

TEST_F(StreamExports, DeclaredLengthTooLongForBytes) {
  // 7 frames of 8 channels at 16384, which is half of full scale, so each decodes to 0.5.
  std::vector<int16_t> samples(7 * 8, 16384);
  // The declared data size is so large that the length in output bytes cannot be given as a
  // uint64.
  auto bytes = rf64_bytes(8000, 8, samples, (uint64_t{1} << 61) - 16383);
  uint32_t handle = QA_StreamCreateFile(1, bytes.data(), 0, bytes.size(), TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT);
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  // The length query answers all ones and sets NOTAVAIL.
  EXPECT_EQ(QA_ChannelGetLength(handle, TONIX_POS_BYTE), ~uint64_t{0});
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  // Decoding still returns the 56 samples actually present.
  EXPECT_EQ(read_frames(handle, 100), std::vector<float>(7 * 8, 0.5f));
}

TEST_F(StreamExports, HeadersClaimingGigabytesAllocateNothingLikeIt) {
  // A 60-byte WAV whose RIFF INFO entry claims 0x75000000 bytes: FFmpeg once
  // allocated and zeroed all of it while opening.
  auto bytes = wav_with_info_entry(0x75000000);
  const int64_t before = peak_resident_bytes();
  EXPECT_EQ(QA_StreamCreateFile(1, bytes.data(), 0, bytes.size(), TONIX_STREAM_DECODE), 0u);
  EXPECT_NE(QA_ErrorGetCode(), 0);
  // The peak may grow by less than 256 MiB, far below the nearly 2 GB the entry claims.
  EXPECT_LT(peak_resident_bytes() - before, int64_t{256} << 20);
}

TEST_F(StreamExports, DecodesTheStreamFFmpegRanksBest) {
  std::string mono = wav("mono.wav", {8000, 1, false, 0}, tone_signal(8000, 1, 8000));
  std::string stereo = wav("stereo.wav", {48000, 2, false, 0}, tone_signal(48000, 2, 48000));
  std::string both = folder().file("two.mkv");
  // Writes one Matroska file holding both tracks, the mono one first.
  ASSERT_TRUE(write_two_stream_matroska(mono, stereo, both));
  uint32_t handle = open_decoding(both);
  QA_ChannelInfo info{};
  ASSERT_TRUE(QA_ChannelGetInfo(handle, &info));
  EXPECT_EQ(info.freq, 48000u);  // the second stream, marked default
  EXPECT_EQ(info.chans, 2u);
  // One second of 48000 Hz stereo, decoded from the default track only.
  EXPECT_EQ(read_frames(handle, 100000).size(), 48000u * 2);
}

TEST_F(StreamExports, TagListWithTitleAndChapters) {
  std::string silence = wav("silence.wav", {8000, 1, false, 0}, std::vector<float>(8000 * 80, 0.0f));
  std::string file = folder().file("chapters.mkv");
  // 80 seconds of silence with chapters at 0 and 75500 ms. The second chapter formats as
  // 00:01:15.500.
  ASSERT_TRUE(write_matroska_with_chapters(silence, file, "Night Train", {0, 75500}, 80000));
  uint32_t handle = open_decoding(file);
  // The OGG tag type returns the file's metadata as KEY=VALUE entries.
  const char* tags = QA_ChannelGetTags(handle, TONIX_TAG_OGG);
  ASSERT_NE(tags, nullptr) << QA_ErrorGetCode();
  // FFmpeg's Matroska reader reports the file's muxing application as an
  // ENCODER item ("Lavf" for bit-exact output), after the title.
  const std::string expected =
      "TITLE=Night Train\0ENCODER=Lavf\0CHAPTER001=00:00:00.000\0CHAPTER002=00:01:15.500\0\0"s;
  // Compares only the expected bytes, because the returned pointer has no length of its own.
  EXPECT_EQ(std::string(tags, expected.size()), expected);

  // A file's other tag types have no text.
  for (uint32_t type : {TONIX_TAG_ID3V2, TONIX_TAG_HTTP, TONIX_TAG_ICY, TONIX_TAG_META, 9u}) {
    EXPECT_EQ(QA_ChannelGetTags(handle, type), nullptr);
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  }
}

TEST_F(StreamExports, OggCommentsAndMp3BitRate) {
  std::string source = wav("tone.wav", {kRate, 2, false, 0}, tone_signal(10 * kRate, 2, kRate));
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
  // The attribute is in kbit/s, so a 128k encode reads 128.
  ASSERT_TRUE(QA_ChannelGetAttribute(mp3, TONIX_ATTRIB_BITRATE, &bitrate));
  EXPECT_EQ(bitrate, 128.0f);
}

TEST_F(StreamExports, MemoryCopyOutlivesTheCallersBuffer) {
  auto signal = tone_signal(20000, 2, 22050);
  // A separate copy of the bytes is kept so its size can be checked after the padded buffer is
  // freed.
  auto bytes = std::make_unique<std::vector<uint8_t>>(wav_bytes({22050, 2, true, 0}, signal));
  // Only the bytes at [offset, offset + length) are copied.
  std::vector<uint8_t> padded(100 + bytes->size() + 50, 0xEE);
  std::copy(bytes->begin(), bytes->end(), padded.begin() + 100);
  uint32_t handle = QA_StreamCreateFile(1, padded.data(), 100, bytes->size(), TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT);
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  // The caller's buffer is overwritten and then released. Any read from it would corrupt or crash
  // the decode, so only the stream's own copy can produce the signal.
  std::fill(padded.begin(), padded.end(), 0x55);
  std::vector<uint8_t>().swap(padded);
  // The samples are float, so the decode has to match the source exactly.
  EXPECT_EQ(read_frames(handle, 30000), signal);
  // The reported size is the length passed in, not the 150 bytes of padding around it.
  EXPECT_EQ(QA_StreamGetFilePosition(handle, TONIX_FILEPOS_SIZE), bytes->size());
}

TEST_F(StreamExports, OpenErrors) {
  std::string random_file = folder().file("random.bin");
  auto noise = random_bytes(65536, 1234);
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
  // Null pointers and missing files fail as FILEOPEN. Unreadable content, including empty memory,
  // fails as FILEFORM.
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
  // The file is created under a UTF-8 name and then opened by the UTF-16 form of the same name.
  std::string path = wav("\xC3\xA9t\xC3\xA9.wav", {8000, 1, false, 0}, std::vector<float>(800, 0.5f));
  std::u16string name;
  // Builds the UTF-16 path by widening each byte of the folder path.
  for (char c : folder().path().string() + "/") name.push_back(static_cast<char16_t>(c));
  name += u"\u00E9t\u00E9.wav";
  uint32_t handle = QA_StreamCreateFile(0, name.c_str(), 0, 0, TONIX_UNICODE | TONIX_STREAM_DECODE);
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  QA_ChannelInfo info{};
  ASSERT_TRUE(QA_ChannelGetInfo(handle, &info));
  // The TONIX_UNICODE open flag does not appear in the channel's flags.
  EXPECT_EQ(info.flags & TONIX_UNICODE, 0u);
}

TEST_F(StreamExports, ThreadFedStreamPlaysAndSeeks) {
  open_manual_device(1, 48000);
  // 2 seconds of mono float is 96000 frames at 4 bytes each.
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
  // 480 frames come back as 960 floats, two per frame, with each holding the file's 0.5.
  std::vector<float> period = test_hooks::render_device(1, 480);
  ASSERT_EQ(period.size(), 960u);
  EXPECT_FLOAT_EQ(period[100], 0.5f);
  // 480 frames × 4 bytes.
  EXPECT_EQ(QA_ChannelGetPosition(handle, TONIX_POS_BYTE), 480u * 4);
  // Reading a playing channel is not offered.
  float buffer[4];
  EXPECT_EQ(QA_ChannelGetData(handle, buffer, 4), -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);

  // Seeks to frame 90000, which is byte 360000.
  ASSERT_TRUE(QA_ChannelSetPosition(handle, 90000 * 4, TONIX_POS_BYTE));
  EXPECT_EQ(QA_ChannelGetPosition(handle, TONIX_POS_BYTE), 90000u * 4);
  // Past the end: refused at once, though the decoder thread reports no failure.
  EXPECT_FALSE(QA_ChannelSetPosition(handle, 96001 * 4, TONIX_POS_BYTE));
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_POSITION);
  EXPECT_EQ(QA_ChannelGetPosition(handle, TONIX_POS_BYTE), 90000u * 4);
  for (int i = 0; i < 200 && QA_ChannelGetData(handle, nullptr, TONIX_DATA_AVAILABLE) < 6000 * 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // 96000 − 90000 = 6000 frames remain, which is 24000 bytes.
  EXPECT_EQ(QA_ChannelGetData(handle, nullptr, TONIX_DATA_AVAILABLE), 6000 * 4);  // what is left after 90000
  // Freeing also stops the decoder thread that filled the buffer.
  EXPECT_TRUE(QA_StreamFree(handle));
}

}  // namespace
}  // namespace qa::testing
