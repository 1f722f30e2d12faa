/*
 * Tests PackageDecoder on FLAC, Vorbis and MP3 files encoded once per run from one stereo noise
 * signal 3 s and 1234 frames long. decode_all drains a decoder and records each packet's position
 * and first-sample offset; the seek tests use these to find the linear decode's tail at a landing
 * and compare it sample for sample. FailingSource makes reads fail past a byte limit.
 * PartlyPresentSource is a file whose later bytes have not come: open_partly_present opens the
 * decoder on it with waiting reads, then stops the waiting, so any later waiting read fails the
 * test. The starving tests then move present_until forward as the decoder asks.
 */
#include "playback/package_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "base/io_error.h"
#include "playback/memory_byte_source.h"
#include "playback/normalisation.h"
#include "shared_fixture.h"
#include "testkit/log_capture.h"
#include "testkit/ogg_fixtures.h"
#include "wav_writer.h"

namespace qs {
namespace {

namespace audio = qa::testing;

// The log target whose messages the damaged-packet test captures.
constexpr std::string_view kTarget = "brackmoor_playback::decoder";
constexpr int kRate = 44100;
// 3 * 44100 + 1234 = 133,534 frames; the decode tests expect exactly 267,068 interleaved samples
// back from every format.
constexpr std::int64_t kFrames = 3 * kRate + 1234;  // not a whole number of codec frames

// A path that cannot be opened gives an empty vector, as the two iterators are then already equal.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fails every read once `limit` bytes have been read, with `error`.
class FailingSource final : public ByteSource {
 public:
  // `bytes` are wrapped in a MemoryByteSource; `limit` is an absolute offset, and `kind` and
  // `text` make the error every read at or past it returns.
  FailingSource(std::vector<std::uint8_t> bytes, std::uint64_t limit, IoKind kind, std::string text)
      : inner_(std::move(bytes)), limit_(limit), kind_(kind), text_(std::move(text)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // Reads fail for as long as the position stays at or past the limit; a seek back below it lets
    // reads succeed again.
    if (position_ >= limit_) return tl::unexpected(io_error(kind_, text_));
    // A read never crosses the limit: with the limit at 1000, the position at 900 and a 4096-byte
    // buffer, at most 100 bytes come, and the next read fails.
    buffer = buffer.first(std::min<std::uint64_t>(buffer.size(), limit_ - position_));
    Result<std::size_t> read = inner_.read(buffer);
    if (read) position_ += *read;
    return read;
  }
  Result<std::uint64_t> seek(SeekFrom target) override {
    Result<std::uint64_t> position = inner_.seek(target);
    // Follows seeks, so the limit applies to the file offset and not to the total number of bytes
    // read.
    if (position) position_ = *position;
    return position;
  }
  Result<std::uint64_t> length() override { return inner_.length(); }

 private:
  MemoryByteSource inner_;
  std::uint64_t position_ = 0;
  std::uint64_t limit_;
  IoKind kind_;
  std::string text_;
};

// Opens the decoder on the bytes held in memory; the hint defaults to none.
Result<std::unique_ptr<PackageDecoder>> open_bytes(std::vector<std::uint8_t> bytes, DecoderHint hint = {}) {
  return PackageDecoder::open(std::make_unique<MemoryByteSource>(std::move(bytes)), std::move(hint));
}

struct Decoded {
  std::vector<PacketPosition> positions;
  std::vector<std::size_t> offsets;  // each packet's first sample in `samples`
  std::vector<double> samples;
};

// Reads packets until the end or the first error. An error fails the test through EXPECT_TRUE and
// also ends the decode, so the caller gets the packets that came before it.
Decoded decode_all(AudioDecoder& decoder) {
  Decoded decoded;
  for (;;) {
    auto packet = decoder.next_packet();
    EXPECT_TRUE(packet) << (packet ? "" : packet.error().error().text());
    if (!packet || !*packet) return decoded;
    // std::get throws if a packet carries anything but samples, which aborts the test.
    const auto& samples = std::get<AudioPacket::Samples>((*packet)->packet.data);
    decoded.positions.push_back((*packet)->position);
    decoded.offsets.push_back(decoded.samples.size());
    decoded.samples.insert(decoded.samples.end(), samples.begin(), samples.end());
  }
}

// Encoded fixtures of one stereo noise signal, made once for the test run.
class DecoderFiles : public ::testing::Test {
 protected:
  // The signal lives on the heap for the suite's lifetime, since make reads it through the lambda.
  // ASSERT_TRUE fails the suite's setup when no folder comes back.
  static void SetUpTestSuite() {
    signal_ = new std::vector<float>(audio::noise_signal(kFrames, 2, 7));
    const std::optional<std::filesystem::path> made =
        quorvane::testing::shared_fixture("decoder_files", [](const std::filesystem::path& folder) {
          return make(folder, *signal_);
        });
    ASSERT_TRUE(made) << "the encoded files were not made";
    files_ = new std::filesystem::path(*made);
  }
  // Writes the WAV, then encodes the four files; the && chain stops at the first failure and
  // returns false. The FLAC and first Ogg file get the title and artist tags through with_tags,
  // the MP3 gets them as LAME options, and noise_q8.ogg has none.
  static bool make(const std::filesystem::path& folder, const std::vector<float>& signal) {
    const std::string wav = folder / "noise.wav";
    if (!audio::write_wav(wav, {}, signal)) return false;
    const std::vector<std::string> tags = {"-metadata", "title=Noise", "-metadata", "artist=AC/DC"};
    // Appends the two -metadata pairs after the codec options it is given.
    auto with_tags = [&](std::vector<std::string> options) {
      options.insert(options.end(), tags.begin(), tags.end());
      return options;
    };
    return audio::encode(wav, folder / "noise.flac", with_tags({"-c:a", "flac"})) &&
           audio::encode(wav, folder / "noise.ogg", with_tags({"-c:a", "libvorbis", "-q:a", "3"})) &&
           // The rate of the service's best Ogg files: several read buffers long.
           audio::encode(wav, folder / "noise_q8.ogg", {"-c:a", "libvorbis", "-q:a", "8"}) &&
           audio::encode_with_lame(wav, folder / "noise.mp3", {"-b", "192", "--tt", "Noise", "--ta", "AC/DC"});
  }
  // Frees what SetUpTestSuite allocated; both pointers are reset to nothing only by the
  // definitions below.
  static void TearDownTestSuite() {
    delete files_;
    delete signal_;
  }
  // Joins the fixture folder and the name and converts the path to a string.
  static std::string file(const std::string& name) { return *files_ / name; }
  static std::vector<std::uint8_t> bytes(const std::string& name) { return read_file(file(name)); }

  static std::filesystem::path* files_;
  static std::vector<float>* signal_;
};
std::filesystem::path* DecoderFiles::files_ = nullptr;
std::vector<float>* DecoderFiles::signal_ = nullptr;

// FLAC is lossless, so every sample must equal the 16-bit rounding of the source exactly. It is
// clamped to [-1, 1], scaled by 32767, rounded and divided by 32768: 0.5 gives 16383.5, rounded to
// 16384, giving 0.5 back; 1.0 gives 32767/32768.
TEST_F(DecoderFiles, FlacGivesTheWavSamplesOver32768) {
  auto decoder = open_bytes(bytes("noise.flac"), {.extension = "flac", .mime_type = {}});
  ASSERT_TRUE(decoder) << decoder.error().error().text();
  const Decoded decoded = decode_all(**decoder);
  ASSERT_EQ(decoded.samples.size(), signal_->size());
  for (std::size_t i = 0; i < signal_->size(); ++i) {
    const double expected = static_cast<double>(std::lround(std::clamp((*signal_)[i], -1.0f, 1.0f) * 32767.0)) / 32768.0;
    ASSERT_EQ(decoded.samples[i], expected) << "sample " << i;
  }
  // The first packet starts at 0 ms and is not marked skipped.
  EXPECT_EQ(decoded.positions.front(), (PacketPosition{0, false}));
}

// With no hint, each file is probed by its bytes alone. Each one must give exactly the source's
// frames, and a call after the end must still succeed with no packet rather than an error.
TEST_F(DecoderFiles, LossyFormatsGiveExactlyTheSourceFramesAndEndWithoutPacket) {
  for (const char* name : {"noise.ogg", "noise.mp3", "noise.flac"}) {
    SCOPED_TRACE(name);
    auto decoder = open_bytes(bytes(name), {.extension = {}, .mime_type = {}});
    ASSERT_TRUE(decoder) << decoder.error().error().text();
    const Decoded decoded = decode_all(**decoder);
    EXPECT_EQ(decoded.samples.size(), static_cast<std::size_t>(kFrames) * 2);
    // Positions must never go backwards; equal neighbours pass, since the comparator is a strict
    // <.
    EXPECT_TRUE(std::is_sorted(decoded.positions.begin(), decoded.positions.end(),
                               [](auto a, auto b) { return a.position_ms < b.position_ms; }));
    auto again = (*decoder)->next_packet();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
  }
}

TEST_F(DecoderFiles, SeekLandsAtOrBeforeTheTargetAndDecodesAsFromThere) {
  // 133,534,000 / 44100 truncates to 3027 ms, the value a seek past the end must report.
  const std::uint32_t duration_ms = static_cast<std::uint32_t>(kFrames * 1000 / kRate);
  for (const char* name : {"noise.ogg", "noise.mp3", "noise.flac"}) {
    SCOPED_TRACE(name);
    auto linear_decoder = open_bytes(bytes(name));
    ASSERT_TRUE(linear_decoder);
    const Decoded linear = decode_all(**linear_decoder);
    auto decoder = open_bytes(bytes(name));
    ASSERT_TRUE(decoder);
    // All four targets go to one decoder, which includes backward seeks and one to 0; each
    // decode_all runs to the end, so every seek after the first starts from an ended decoder.
    for (std::uint32_t target : {1500u, 40u, 2999u, 0u}) {
      SCOPED_TRACE(target);
      auto reached = (*decoder)->seek(target);
      ASSERT_TRUE(reached) << reached.error().error().text();
      // A seek may land early, never late.
      EXPECT_LE(*reached, target);
      const Decoded after = decode_all(**decoder);
      ASSERT_FALSE(after.positions.empty());
      EXPECT_EQ(after.positions.front().position_ms, *reached);
      // The linear decode's packet at the reached position, and every sample
      // from there to the end.
      auto at = std::find_if(linear.positions.begin(), linear.positions.end(),
                             [&](auto p) { return p.position_ms == *reached; });
      ASSERT_NE(at, linear.positions.end());
      // The sample offset of that packet in the linear decode; everything after the seek must
      // equal the linear samples from there on, with the same count.
      const std::size_t offset = linear.offsets[static_cast<std::size_t>(at - linear.positions.begin())];
      ASSERT_EQ(after.samples.size(), linear.samples.size() - offset);
      EXPECT_TRUE(std::equal(after.samples.begin(), after.samples.end(), linear.samples.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
    // A target far past the end reports the stream's duration rather than failing.
    auto end = (*decoder)->seek(10'000'000);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, duration_ms);
  }
}

// A decoder that has reached the end of its stream, by decoding to it or
// (FLAC) by a seek past it, seeks back to each of the stream's last packets,
// and to the middle of each, as a fresh decoder does: the same landing, then
// the same samples to the end.
TEST_F(DecoderFiles, SeeksBackFromTheEndLandAsAFreshDecoderDoes) {
  // Each of the last 4 packets is targeted at its start and at its midpoint, giving 8 landings.
  constexpr std::size_t kLastPackets = 4;
  const auto duration_ms = static_cast<std::uint32_t>(kFrames * 1000 / kRate);
  struct Case {
    const char* name;
    std::vector<bool> ended_by_seek;  // else by decoding to the end
  };
  // Only the FLAC case also ends its decoder by seeking past the end.
  const Case cases[] = {{"noise.ogg", {false}}, {"noise.mp3", {false}}, {"noise.flac", {false, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto linear = open_bytes(bytes(c.name));
    ASSERT_TRUE(linear);
    const Decoded whole = decode_all(**linear);
    ASSERT_GT(whole.positions.size(), kLastPackets);
    struct Landing {
      std::uint32_t target;
      std::uint32_t reached;
      std::vector<double> samples;
    };
    std::vector<Landing> fresh_landings;
    // Starts 4 packets before the end and runs to the last packet.
    for (std::size_t last = whole.positions.size() - kLastPackets; last < whole.positions.size(); ++last) {
      const std::uint32_t start = whole.positions[last].position_ms;
      const std::uint32_t next =
          last + 1 < whole.positions.size() ? whole.positions[last + 1].position_ms : duration_ms;
      // For packets starting at 2980 and 3003 ms, the targets are 2980 and (2980 + 3003) / 2 =
      // 2991.
      for (const std::uint32_t target : {start, (start + next) / 2}) {
        // A new decoder for each landing gives the reference landing and samples, free of any
        // earlier reads.
        auto fresh = open_bytes(bytes(c.name));
        ASSERT_TRUE(fresh);
        const Result<std::uint32_t> reached = (*fresh)->seek(target);
        ASSERT_TRUE(reached) << reached.error().error().text();
        fresh_landings.push_back({target, *reached, decode_all(**fresh).samples});
      }
    }
    // false decodes the ended decoder to the end first; true seeks it past the end before each
    // landing.
    for (const bool by_seek : c.ended_by_seek) {
      SCOPED_TRACE(by_seek ? "ended by a seek" : "decoded to the end");
      auto ended = open_bytes(bytes(c.name));
      ASSERT_TRUE(ended);
      // Each landing below decodes on to the end again.
      if (!by_seek) decode_all(**ended);
      for (const Landing& fresh : fresh_landings) {
        SCOPED_TRACE(fresh.target);
        if (by_seek) {
          // Repeated before each landing, since the previous landing's decode_all left the decoder
          // at the end by decoding, not by a seek.
          ASSERT_TRUE((*ended)->seek(10'000'000));
        }
        const Result<std::uint32_t> reached = (*ended)->seek(fresh.target);
        // A failed seek is recorded and the remaining landings are still checked.
        if (!reached) {
          ADD_FAILURE() << reached.error().error().text();
          continue;
        }
        EXPECT_EQ(*reached, fresh.reached);
        EXPECT_EQ(decode_all(**ended).samples, fresh.samples);
      }
    }
  }
}

// A file held in memory whose bytes from `present_until` on have not come,
// as a streamed file's: read_present fails there with WouldBlock, peek stops
// there. Once the decoder no longer waits for bytes (`opened`), a read that
// would wait fails the test.
class PartlyPresentSource final : public ByteSource {
 public:
  // `bytes` are the whole file; which of them count as present is set through present_until.
  explicit PartlyPresentSource(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // read() is the waiting path; once `opened` is set, any call to it is a test failure.
    if (opened) ADD_FAILURE() << "the decoder waited for bytes at " << position();
    return inner_.read(buffer);
  }
  Result<std::size_t> read_present(std::span<std::uint8_t> buffer) override {
    const std::uint64_t at = position();
    // WouldBlock needs all three conditions: the position is at or past present_until, the buffer
    // is not empty, and the position is before the file's end. At the end, the read falls through
    // and gives the end of the input.
    if (at >= present_until && !buffer.empty() && at < size()) {
      ++misses;
      return tl::unexpected(io_error(IoKind::kWouldBlock, "not here yet"));
    }
    // Never hands out a byte at or past present_until: with present_until at 5000, the position at
    // 4000 and an 8192-byte buffer, at most 1000 bytes come.
    return inner_.read(buffer.first(std::min<std::uint64_t>(buffer.size(), present_until - at)));
  }
  Result<std::size_t> peek(std::uint64_t at, std::span<std::uint8_t> buffer) override {
    // A peek at missing bytes sees nothing, and one that straddles present_until is cut short,
    // just as reads are.
    if (at >= present_until) return 0;
    return inner_.peek(at, buffer.first(std::min<std::uint64_t>(buffer.size(), present_until - at)));
  }
  Result<std::uint64_t> seek(SeekFrom target) override { return inner_.seek(target); }
  Result<std::uint64_t> length() override { return inner_.length(); }

  // The current offset, found with a zero relative seek; the result is dereferenced unchecked.
  std::uint64_t position() { return *inner_.seek(SeekFrom::current(0)); }
  std::uint64_t size() { return *inner_.length(); }

  bool opened = false;
  // Every byte is present until a test lowers this.
  std::uint64_t present_until = UINT64_MAX;
  // Counts each WouldBlock, so a test can check whether the decoder met missing bytes.
  int misses = 0;

 private:
  MemoryByteSource inner_;
};

// `source` refers to the source the decoder owns; it is usable only while `decoder` holds it.
struct PartlyPresent {
  PartlyPresentSource& source;
  std::unique_ptr<PackageDecoder> decoder;
};

// The open may wait for bytes, since `opened` is still false and everything is present. The
// decoder is told to stop waiting before `opened` is set, so no waiting read comes after the open.
PartlyPresent open_partly_present(std::vector<std::uint8_t> bytes) {
  auto owned = std::make_unique<PartlyPresentSource>(std::move(bytes));
  PartlyPresentSource& source = *owned;
  auto decoder = PackageDecoder::open(std::move(owned), {});
  EXPECT_TRUE(decoder) << decoder.error().error().text();
  if (!decoder) return {source, nullptr};
  (*decoder)->stop_waiting_for_bytes();
  source.opened = true;
  return {source, std::move(*decoder)};
}

// The Ogg pages of a file: where each ends, and the sample its last finished
// packet ends at (its granule position).
struct OggPageEnd {
  std::uint64_t end;
  std::int64_t granule;
};
// Walks the pages by their headers: 27 fixed bytes, whose byte 26 is the segment count, then one
// lacing byte per segment; these sum to the body's length. A page with segments 255, 255 and 10
// spans 27 + 3 + 520 = 550 bytes. The granule is the 8 bytes at offset 6, copied in host byte
// order.
std::vector<OggPageEnd> ogg_page_ends(const std::vector<std::uint8_t>& ogg) {
  std::vector<OggPageEnd> pages;
  // Stops once fewer than 27 bytes remain, so a trailing partial header is ignored.
  for (std::uint64_t at = 0; at + 27 <= ogg.size();) {
    std::uint64_t size = 27 + ogg[at + 26];
    for (std::uint64_t i = 0; i < ogg[at + 26]; ++i) size += ogg[at + 27 + i];
    std::int64_t granule = 0;
    std::memcpy(&granule, &ogg[at + 6], sizeof granule);
    pages.push_back({at + size, granule});
    at += size;
  }
  return pages;
}

// Decoding a file whose bytes come as the decoder says it reads them: it
// never waits, says no more than a packet reads (an Ogg page, as the
// container reads its packets; a frame or two of the others), and gives the
// whole file's samples. It knows an Ogg page's length and MP3's reads, so
// these never meet a missing byte; FFmpeg's FLAC reader reads ahead by fits.
TEST_F(DecoderFiles, SaysWhatItsNextPacketReadsAndReadsNoMore) {
  struct Case {
    std::string name;
    std::uint64_t most;  // the most it may say, in bytes
    bool exact;          // never meets a missing byte
  };
  // The largest page of noise_q8.ogg, and so the most an Ogg decoder may ask for at once.
  std::uint64_t largest_page = 0;
  std::uint64_t page_start = 0;
  for (const OggPageEnd& page : ogg_page_ends(bytes("noise_q8.ogg"))) {
    largest_page = std::max(largest_page, page.end - page_start);
    page_start = page.end;
  }
  const Case cases[] = {
      {"noise_q8.ogg", largest_page, true}, {"noise.mp3", 2048, true}, {"noise.flac", 32768, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto linear = open_bytes(bytes(c.name));
    ASSERT_TRUE(linear);
    const Decoded whole = decode_all(**linear);
    PartlyPresent file = open_partly_present(bytes(c.name));
    ASSERT_TRUE(file.decoder);
    // After seek(0), only the bytes read so far count as present, so every later byte comes only
    // when the decoder asks for it.
    ASSERT_TRUE(file.decoder->seek(0));
    file.source.present_until = file.source.position();
    Decoded decoded;
    std::uint64_t most_said = 0;
    // The step limit keeps a decoder that never finishes from looping forever.
    for (int step = 0; step < 100000; ++step) {
      // The bytes come as the decoder says it needs them (an Ogg page's
      // header first, then the page), and it is asked for a packet once it
      // needs none that are missing.
      const std::uint64_t said = file.decoder->next_read_size();
      most_said = std::max(most_said, said);
      // When the answer reaches past the present bytes, they are extended by exactly that much and
      // the decoder is asked again before any packet. For Ogg this lets it first see a page
      // header, then ask for the whole page.
      if (file.source.position() + said > file.source.present_until) {
        file.source.present_until = file.source.position() + said;
        continue;
      }
      auto packet = file.decoder->next_packet();
      // Only FLAC tolerates a miss: the loop goes on, and the next answer brings more bytes.
      if (!packet && !c.exact && is_bytes_missing(packet.error())) continue;
      ASSERT_TRUE(packet) << packet.error().error().text();
      if (!*packet) break;
      const auto& samples = std::get<AudioPacket::Samples>((*packet)->packet.data);
      decoded.samples.insert(decoded.samples.end(), samples.begin(), samples.end());
    }
    // Ogg and MP3 must never have met a missing byte.
    if (c.exact) {
      EXPECT_EQ(file.source.misses, 0);
    }
    EXPECT_GT(most_said, 0u);
    EXPECT_LE(most_said, c.most);
    EXPECT_EQ(decoded.samples, whole.samples);
  }
}

// With the bytes up to some point, an Ogg decoder gives every packet of the
// whole pages before it, then meets the missing bytes.
TEST_F(DecoderFiles, AStarvedOggDecoderGivesTheAudioOfEveryWholePage) {
  const std::vector<std::uint8_t> ogg = bytes("noise_q8.ogg");
  const std::vector<OggPageEnd> pages = ogg_page_ends(ogg);
  ASSERT_GE(pages.size(), 5u);
  // Covers 3 whole pages and all but the last 2 pages.
  for (const std::size_t whole : {std::size_t{3}, pages.size() - 2}) {
    SCOPED_TRACE(whole);
    PartlyPresent file = open_partly_present(ogg);
    ASSERT_TRUE(file.decoder);
    ASSERT_TRUE(file.decoder->seek(0));
    // Half of the next page has come too.
    file.source.present_until = (pages[whole - 1].end + pages[whole].end) / 2;
    std::int64_t frames = 0;
    // Starts out as an empty success so the loop can assign to it; the loop ends on the first
    // error or at the end.
    Result<std::optional<DecodedPacket>> packet = std::nullopt;
    while ((packet = file.decoder->next_packet()) && *packet) {
      frames += static_cast<std::int64_t>(std::get<AudioPacket::Samples>((*packet)->packet.data).size() / 2);
    }
    // The stream must end in the missing-bytes error, not at the end.
    ASSERT_FALSE(packet);
    EXPECT_TRUE(is_bytes_missing(packet.error()));
    // The frames given equal the granule of the last whole page, that is every sample up to its
    // last finished packet, and nothing from the half page.
    EXPECT_EQ(frames, pages[whole - 1].granule);
  }
}

// Bytes that come a little at a time, asked for whatever the decoder says,
// and a seek into bytes that have not come: nothing is lost, every sample is
// the whole file's from where the packets and the seek land.
TEST_F(DecoderFiles, MissingBytesLoseNoSampleOfPacketsOrSeeks) {
  // 2900 ms is near the end of the 3027 ms files, so the seek has to reach far into bytes that
  // have not come.
  constexpr std::uint32_t kTargetMs = 2900;
  for (const char* name : {"noise_q8.ogg", "noise.mp3", "noise.flac"}) {
    SCOPED_TRACE(name);
    auto linear = open_bytes(bytes(name));
    ASSERT_TRUE(linear);
    const Decoded whole = decode_all(**linear);

    PartlyPresent trickled = open_partly_present(bytes(name));
    ASSERT_TRUE(trickled.decoder);
    ASSERT_TRUE(trickled.decoder->seek(0));
    trickled.source.present_until = trickled.source.position();
    Decoded decoded;
    // Each miss makes 3001 more bytes present past the point where the read failed.
    for (int step = 0; step < 100000; ++step) {
      auto packet = trickled.decoder->next_packet();
      if (!packet) {
        ASSERT_TRUE(is_bytes_missing(packet.error())) << packet.error().error().text();
        trickled.source.present_until = trickled.source.position() + 3001;
        continue;
      }
      if (!*packet) break;
      const auto& samples = std::get<AudioPacket::Samples>((*packet)->packet.data);
      decoded.samples.insert(decoded.samples.end(), samples.begin(), samples.end());
    }
    // At least one miss shows the decoder really was starved.
    EXPECT_GT(trickled.source.misses, 0);
    EXPECT_EQ(decoded.samples, whole.samples);

    auto sought_whole = open_bytes(bytes(name));
    ASSERT_TRUE(sought_whole);
    Result<std::uint32_t> expected = (*sought_whole)->seek(kTargetMs);
    ASSERT_TRUE(expected);
    const Decoded after_whole = decode_all(**sought_whole);
    PartlyPresent seeking = open_partly_present(bytes(name));
    ASSERT_TRUE(seeking.decoder);
    // No bytes are present, so the first seek has to fail.
    seeking.source.present_until = 0;
    Result<std::uint32_t> reached = seeking.decoder->seek(kTargetMs);
    int misses = 0;
    // Each retry makes the bytes the decoder says it needs present, then repeats the seek; the
    // limit of 1000 misses stops a seek that never lands.
    while (!reached && is_bytes_missing(reached.error()) && misses < 1000) {
      ++misses;
      seeking.source.present_until = seeking.source.position() + seeking.decoder->next_read_size();
      reached = seeking.decoder->seek(kTargetMs);
    }
    ASSERT_TRUE(reached) << reached.error().error().text();
    EXPECT_GT(misses, 0);
    // A starved seek must land where the seek in the whole file landed.
    EXPECT_EQ(*reached, *expected);
    // All bytes are present again, and the rest must decode as the whole file's decode from that
    // landing.
    seeking.source.present_until = UINT64_MAX;
    EXPECT_EQ(decode_all(*seeking.decoder).samples, after_whole.samples);
  }
}

TEST_F(DecoderFiles, OpenRefusesWhatThePlayerCannotPlay) {
  audio::TemporaryFolder own;
  const std::string wav48 = own.file("rate48.wav");
  const std::string mono = own.file("mono.wav");
  ASSERT_TRUE(audio::write_wav(wav48, {.rate = 48000}, audio::noise_signal(4800, 2, 1)));
  ASSERT_TRUE(audio::write_wav(mono, {.channels = 1}, audio::noise_signal(4410, 1, 1)));
  ASSERT_TRUE(audio::encode(wav48, own.file("rate48.flac"), {"-c:a", "flac"}));
  ASSERT_TRUE(audio::encode(mono, own.file("mono.ogg"), {"-c:a", "libvorbis"}));
  ASSERT_TRUE(audio::encode(file("noise.wav"), own.file("noise.m4a"), {"-c:a", "aac"}));
  std::filesystem::copy_file(file("noise.wav"), own.file("noise.wav"));
  struct RefusalCase {
    std::string name;
    std::string text;  // a regular expression
  };
  // Each refused file: a 48 kHz rate, a single channel, an MP4/AAC file and a WAV file. The last
  // two are held only to a text that is not empty.
  const RefusalCase kCases[] = {
      {"rate48.flac", "Unsupported sample rate: 48000"},
      {"mono.ogg", "Unsupported number of channels: 0b0*10*"},
      {"noise.m4a", ".+"},  // no reader for the container
      {"noise.wav", ".+"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto decoder = open_bytes(read_file(own.file(c.name)));
    ASSERT_FALSE(decoder);
    // Every refusal is Aborted, and its text starts with "FFmpeg Decoder Error: ". The diagnostic
    // wraps the rest of the text, quoted by debug_quote, in PackageDecoder(...).
    EXPECT_EQ(decoder.error().kind(), ErrorKind::kAborted);
    const std::string text = decoder.error().error().text();
    const std::string prefix = "FFmpeg Decoder Error: ";
    ASSERT_EQ(text.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(std::regex_match(text.substr(prefix.size()), std::regex(c.text))) << text;
    if (c.name == "mono.ogg") {
      // The mono text must hold exactly 32 characters after "Unsupported number of channels: ".
      EXPECT_EQ(text.size(), prefix.size() + std::string("Unsupported number of channels: ").size() + 32);
    }
    EXPECT_EQ(decoder.error().error().diagnostic(), "PackageDecoder(" + debug_quote(text.substr(prefix.size())) + ")");
  }
}

// Damages packet 1 of the Ogg file; the decode must go on, with exactly one warning under kTarget
// and exactly one packet flagged as skipped.
TEST_F(DecoderFiles, DamagedPacketIsSkippedWithOneWarning) {
  std::vector<std::uint8_t> ogg = bytes("noise.ogg");
  ASSERT_TRUE(testkit::damage_ogg_packet(ogg, 1));
  testkit::LogCapture capture;
  auto decoder = open_bytes(std::move(ogg));
  ASSERT_TRUE(decoder) << decoder.error().error().text();
  const Decoded decoded = decode_all(**decoder);
  const auto warnings = capture.messages(kTarget);
  ASSERT_EQ(warnings.size(), 1u);
  std::smatch match;
  // The warning's number is the damaged packet's position in ms.
  ASSERT_TRUE(std::regex_match(warnings[0], match, std::regex("Skipping malformed audio packet at (\\d+) ms")));
  const auto damaged_ms = static_cast<std::uint32_t>(std::stoul(match[1]));
  const auto skipped = std::find_if(decoded.positions.begin(), decoded.positions.end(), [](auto p) { return p.skipped; });
  ASSERT_NE(skipped, decoded.positions.end());
  ASSERT_NE(skipped, decoded.positions.begin());
  // The damaged position lies strictly between the packet before the skipped one and the skipped
  // one.
  EXPECT_LT(std::prev(skipped)->position_ms, damaged_ms);
  EXPECT_LT(damaged_ms, skipped->position_ms);
  EXPECT_EQ(std::count_if(decoded.positions.begin(), decoded.positions.end(), [](auto p) { return p.skipped; }), 1);
}

// Both sources stop at half of the Ogg file and differ only in the error kind they give.
TEST_F(DecoderFiles, ReadFailuresAreErrorsAndAnEarlyEndIsTheEnd) {
  const std::vector<std::uint8_t> ogg = bytes("noise.ogg");
  const std::uint64_t limit = ogg.size() / 2;
  {
    auto decoder = PackageDecoder::open(
        std::make_unique<FailingSource>(ogg, limit, IoKind::kTimedOut, "wait timeout exceeded"), {});
    ASSERT_TRUE(decoder) << decoder.error().error().text();
    Result<std::optional<DecodedPacket>> packet = std::nullopt;
    // Drains packets until the first error or the end.
    while ((packet = (*decoder)->next_packet()) && *packet) {
    }
    ASSERT_FALSE(packet);
    // A timed-out read ends the stream in an error carrying the source's text after the FFmpeg
    // prefix, of kind Aborted.
    EXPECT_EQ(packet.error().error().text(), "FFmpeg Decoder Error: wait timeout exceeded");
    EXPECT_EQ(packet.error().kind(), ErrorKind::kAborted);
  }
  {
    // An unexpected end of input ends the stream without an error, after some but not all of the
    // samples.
    auto decoder = PackageDecoder::open(std::make_unique<FailingSource>(ogg, limit, IoKind::kUnexpectedEof, "early end"), {});
    ASSERT_TRUE(decoder);
    const Decoded decoded = decode_all(**decoder);
    EXPECT_GT(decoded.samples.size(), 0u);
    EXPECT_LT(decoded.samples.size(), static_cast<std::size_t>(kFrames) * 2);
  }
}

// The keys are looked up as "Title" and "ARTIST" while the files were tagged through ffmpeg and
// LAME options, so the test expects find to match keys whatever their case; a tag never written
// gives nothing.
TEST_F(DecoderFiles, NewestTagsComeFromTheStreamOrTheContainer) {
  for (const char* name : {"noise.ogg", "noise.mp3", "noise.flac"}) {
    SCOPED_TRACE(name);
    auto decoder = open_bytes(bytes(name));
    ASSERT_TRUE(decoder);
    const std::optional<TagRevision> tags = (*decoder)->newest_tags();
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->find("Title"), "Noise");
    EXPECT_EQ(tags->find("ARTIST"), "AC/DC");
    EXPECT_EQ(tags->find("composer"), std::nullopt);
  }
}

TEST_F(DecoderFiles, ServiceFileReadsItsGainsAndDecodesAfterTheHeader) {
  const std::vector<std::uint8_t> ogg = bytes("noise.ogg");
  // The gains are stored as floats: 0.8f widened to double is 0.800000011920929, and that exact
  // value is what the parsed data must hold.
  std::vector<std::uint8_t> service = testkit::wrap_service_ogg(ogg, {-6.0f, 0.8f, -5.0f, 0.9f});
  MemoryByteSource file(service);
  auto data = NormalisationData::parse_from_file(file);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, (NormalisationData{-6.0, 0.800000011920929, -5.0, 0.8999999761581421}));
  // The decoder gets only the bytes from offset 167 on, with a MIME hint alone, and must give
  // every source frame.
  auto decoder = open_bytes(std::vector<std::uint8_t>(service.begin() + 167, service.end()),
                            {.extension = {}, .mime_type = "audio/ogg"});
  ASSERT_TRUE(decoder) << decoder.error().error().text();
  EXPECT_EQ(decode_all(**decoder).samples.size(), static_cast<std::size_t>(kFrames) * 2);
}

}  // namespace
}  // namespace qs
