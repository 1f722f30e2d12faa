// The FFmpeg source on its own: the network options dictionary, the error
// mapping and what it reads from files, damaged files and memory copies.
#include "src/sources/ffmpeg_source.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "audio_fixtures.h"
#include "quorvane_audio.h"

namespace qa::testing {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

std::map<std::string, std::string> as_map(const Options& options) { return {options.begin(), options.end()}; }

TEST(FfmpegSourceOptions, DefaultsAndTimeOut) {
  NetworkSettings settings;
  settings.timeout_ms = 0;
  const Options expected = {{"rw_timeout", "15000000"},
                            {"reconnect", "1"},
                            {"reconnect_streamed", "1"},
                            {"reconnect_on_network_error", "1"},
                            {"reconnect_delay_max", "4"},
                            {"icy", "1"}};
  EXPECT_EQ(network_options(settings), expected);
  settings.timeout_ms = 200;
  EXPECT_EQ(as_map(network_options(settings))["rw_timeout"], "200000");
}

TEST(FfmpegSourceOptions, AgentProxyAndCertificateBundle) {
  struct Case {
    std::string proxy, expected;
  };
  const Case cases[] = {
      {"127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"http://proxy.test:8080", "http://proxy.test:8080"},
      {"socks5://h:1", "socks5://h:1"},
      {std::string(600, 'p'), ("http://" + std::string(600, 'p')).substr(0, 511)},
  };
  for (const auto& c : cases) {
    NetworkSettings settings;
    settings.proxy = c.proxy;
    EXPECT_EQ(as_map(network_options(settings))["http_proxy"], c.expected);
  }
  NetworkSettings settings;
  settings.user_agent = "Quorvane/1";
  settings.ca_file = "/tmp/ca.pem";
  auto options = as_map(network_options(settings));
  EXPECT_EQ(options["user_agent"], "Quorvane/1");
  EXPECT_EQ(options["ca_file"], "/tmp/ca.pem");
  EXPECT_EQ(options["tls_verify"], "1");  // a bundle alone would verify nothing
  EXPECT_EQ(as_map(network_options(NetworkSettings{})).count("tls_verify"), 0u);
}

TEST(FfmpegSourceErrors, OpenResultsMapToEngineCodes) {
  struct Case {
    int result;
    bool network;
    int code;
  };
  const Case cases[] = {
      {AVERROR_EXIT, true, TONIX_ERROR_TIMEOUT},
      {AVERROR(ETIMEDOUT), true, TONIX_ERROR_TIMEOUT},
      {AVERROR_PROTOCOL_NOT_FOUND, true, TONIX_ERROR_PROTOCOL},
      {AVERROR_INVALIDDATA, false, TONIX_ERROR_FILEFORM},
      {AVERROR_HTTP_NOT_FOUND, true, TONIX_ERROR_FILEOPEN},
      {AVERROR_HTTP_FORBIDDEN, true, TONIX_ERROR_FILEOPEN},
      {AVERROR_HTTP_UNAUTHORIZED, true, TONIX_ERROR_FILEOPEN},
      {AVERROR(ENOENT), false, TONIX_ERROR_FILEOPEN},
      {AVERROR(ECONNREFUSED), true, TONIX_ERROR_NONET},
      {AVERROR(EIO), false, TONIX_ERROR_FILEOPEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(open_error_code(c.result, c.network), c.code);
  }
}

TEST(FfmpegSource, ReadsAMemoryCopyToItsEnd) {
  auto signal = make_signal(10000, 2, [](int64_t f, int c) { return c == 0 ? 0.25f : -0.5f; });
  SourceRequest request;
  request.kind = SourceRequest::Kind::kMemory;
  request.bytes = wav_bytes({22050, 2, true, 0}, signal);
  auto source = FfmpegSource::open(std::move(request));
  ASSERT_TRUE(source) << source.error();
  FfmpegSource& s = **source;
  EXPECT_EQ(s.rate(), 22050);
  EXPECT_EQ(s.channel_count(), 2);
  EXPECT_EQ(s.length(), 10000);
  std::vector<float> out(20000 * 2);
  int64_t total = 0;
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) total += s.read(out.data() + total * 2, 20000 - total, &ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(total, 10000);
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[19999], -0.5f);
  EXPECT_EQ(s.file_position(TONIX_FILEPOS_CONNECTED), -1);
  EXPECT_EQ(s.file_position(TONIX_FILEPOS_START), 0);
  EXPECT_EQ(s.file_position(TONIX_FILEPOS_SIZE), 44 + 10000 * 2 * 4);
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A damaged stretch inside a file is skipped, as ffmpeg skips it: the audio
// after it comes to the file's last frame, and only the real end ends the
// stream.
TEST(FfmpegSource, PlaysOnPastADamagedStretch) {
  constexpr int kRate = 44100;
  TemporaryFolder folder;
  const std::string wav = folder.file("noise.wav");
  ASSERT_TRUE(write_wav(wav, {kRate, 2, false, 0}, noise_signal(3 * kRate, 2, 5)));
  const std::string flac = folder.file("noise.flac");
  ASSERT_TRUE(encode(wav, flac, {"-c:a", "flac"}));
  struct Case {
    size_t bytes;
    size_t tenths;  // where the damage starts
  };
  // FFmpeg reports the first from the decoder's output, the second when it
  // takes the packet.
  const Case cases[] = {{2048, 7}, {8192, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " bytes of damage at " << c.tenths << "/10");
    std::vector<uint8_t> bytes = file_bytes(flac);
    const std::vector<uint8_t> noise = random_bytes(c.bytes, 9);
    std::copy(noise.begin(), noise.end(), bytes.begin() + static_cast<long>(bytes.size() * c.tenths / 10));
    const std::string damaged = folder.file("damaged.flac");
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    const std::string raw = folder.file("reference.raw");
    ASSERT_TRUE(run_ffmpeg({"-i", damaged, "-f", "f32le", raw}));
    const std::vector<uint8_t> raw_bytes = file_bytes(raw);
    std::vector<float> reference(raw_bytes.size() / sizeof(float));
    std::memcpy(reference.data(), raw_bytes.data(), reference.size() * sizeof(float));

    SourceRequest request;
    request.name = damaged;
    auto source = FfmpegSource::open(std::move(request));
    ASSERT_TRUE(source) << source.error();
    std::vector<float> decoded;
    std::vector<float> chunk(4096 * 2);
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
      const int64_t got = (*source)->read(chunk.data(), 4096, &ended);
      decoded.insert(decoded.end(), chunk.begin(), chunk.begin() + got * 2);
    }
    EXPECT_TRUE(ended);
    EXPECT_GT((*source)->damaged_packets(), 0);
    // ffmpeg's muxer also drops some frames whose times come again after the damage.
    EXPECT_GE(decoded.size(), reference.size());
    ASSERT_GE(reference.size(), size_t{kRate});
    ASSERT_GE(decoded.size(), size_t{kRate});
    EXPECT_TRUE(std::equal(reference.end() - kRate, reference.end(), decoded.end() - kRate));  // the last half second
  }
}

// Vorbis decodes to planar float, which the source interleaves itself: a
// single-pass source (a sample's decode, its stores bypassing the cache) and
// an ordinary one both hand out what ffmpeg's own decode gives.
TEST(FfmpegSource, PlanarFloatComesOutAsFfmpegDecodesIt) {
  constexpr int kRate = 44100;
  TemporaryFolder folder;
  for (int channels : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << channels << " channels");
    const std::string wav = folder.file("noise.wav");
    ASSERT_TRUE(write_wav(wav, {kRate, channels, false, 0}, noise_signal(kRate, channels, 4)));
    const std::string ogg = folder.file("noise.ogg");
    ASSERT_TRUE(encode(wav, ogg, {"-c:a", "libvorbis", "-q:a", "3"}));
    const std::string raw = folder.file("reference.raw");
    ASSERT_TRUE(run_ffmpeg({"-i", ogg, "-f", "f32le", raw}));
    const std::vector<uint8_t> raw_bytes = file_bytes(raw);
    std::vector<float> reference(raw_bytes.size() / sizeof(float));
    std::memcpy(reference.data(), raw_bytes.data(), reference.size() * sizeof(float));
    ASSERT_GE(reference.size(), size_t{kRate / 2});
    for (bool single_pass : {false, true}) {
      SCOPED_TRACE(single_pass ? "single pass" : "ordinary");
      SourceRequest request;
      request.name = ogg;
      request.single_pass = single_pass;
      auto source = FfmpegSource::open(std::move(request));
      ASSERT_TRUE(source) << source.error();
      // One frame past a 16-byte boundary, as a sample's buffer may be.
      std::vector<float> buffer(static_cast<size_t>(2 * kRate * channels + channels));
      bool ended = false;
      const int64_t got = (*source)->read(buffer.data() + channels, kRate * 2, &ended);
      EXPECT_TRUE(ended);
      const std::vector<float> decoded(buffer.begin() + channels, buffer.begin() + channels + got * channels);
      EXPECT_TRUE(decoded == reference);
      EXPECT_EQ((*source)->seek(0), !single_pass);
    }
  }
}

// Every pattern of read sizes hands out the frames of one read of the whole
// stream, also after a seek: whether a decoded frame fits the caller's
// buffer or spills into the next read changes nothing.
TEST(FfmpegSource, ReadSizesDoNotChangeTheFrames) {
  constexpr int kRate = 44100;
  constexpr int64_t kFrames = kRate;
  constexpr int64_t kSeekTarget = 12345;
  TemporaryFolder folder;
  const std::string wav = folder.file("noise.wav");
  ASSERT_TRUE(write_wav(wav, {kRate, 2, false, 0}, noise_signal(kFrames, 2, 3)));
  struct Format {
    const char* name;
    std::vector<std::string> codec;
  };
  const Format formats[] = {
      {"flac", {"-c:a", "flac"}},
      {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {"ogg", {"-c:a", "libvorbis", "-q:a", "3"}},
  };
  // Read sizes, used in turn until the end: smaller than, equal to and
  // larger than the codecs' frames (FLAC 4608, MP3 1152, Vorbis up to 1024).
  const std::vector<int64_t> patterns[] = {
      {1}, {441}, {1152}, {1153}, {4608}, {8192}, {1, 1151, 4609, 333, 8192, 2}, {kFrames * 2},
  };
  auto read_all = [](FfmpegSource& source, const std::vector<int64_t>& sizes) {
    std::vector<float> decoded;
    bool ended = false;
    for (size_t i = 0; !ended && i < 1000000; ++i) {
      const int64_t wanted = sizes[i % sizes.size()];
      const size_t at = decoded.size();
      decoded.resize(at + static_cast<size_t>(wanted) * 2, -7.0f);
      const int64_t got = source.read(decoded.data() + at, wanted, &ended);
      EXPECT_LE(got, wanted);
      EXPECT_TRUE(ended || got == wanted) << "a read short of its end";
      decoded.resize(at + static_cast<size_t>(got) * 2);
    }
    return decoded;
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.name);
    const std::string path = folder.file(std::string("noise.") + format.name);
    ASSERT_TRUE(encode(wav, path, format.codec));
    auto open = [&] {
      SourceRequest request;
      request.name = path;
      return FfmpegSource::open(std::move(request));
    };
    auto whole_source = open();
    ASSERT_TRUE(whole_source) << whole_source.error();
    const std::vector<float> whole = read_all(**whole_source, {kFrames * 4});
    ASSERT_GE(whole.size(), static_cast<size_t>(kFrames - 4096) * 2);
    for (const auto& sizes : patterns) {
      SCOPED_TRACE(::testing::Message() << "first read size " << sizes[0] << ", " << sizes.size() << " sizes");
      auto source = open();
      ASSERT_TRUE(source) << source.error();
      EXPECT_TRUE(read_all(**source, sizes) == whole);
      ASSERT_TRUE((*source)->seek(kSeekTarget));
      EXPECT_TRUE(read_all(**source, sizes) == std::vector<float>(whole.begin() + kSeekTarget * 2, whole.end()));
    }
  }
}

}  // namespace
}  // namespace qa::testing
