/*
 * Tests the local-file index and tag parsing against real encoded audio. The fixture writes a
 * noise WAV just over 2 s long, and `encoded` converts it into other formats with the given
 * options. The tests check what a local URI carries, which file names a scan indexes, the warnings
 * it logs, how track numbers parse, and the metadata read from an opened Ogg file.
 */
#include "playback/local_file_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "base/platform/platform.h"
#include "playback/local_file_metadata.h"
#include "playback/memory_byte_source.h"
#include "testkit/log_capture.h"
#include "wav_writer.h"

namespace qs {
namespace {

namespace audio = qa::testing;
namespace fs = std::filesystem;

// The log target whose messages the tests compare word for word.
constexpr std::string_view kLocalFileTarget = "brackmoor_playback::local_file";

class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wav_ = folder_.file("tone.wav");
    // 44100 × 2 + 500 frames at 44.1 kHz is about 2.01 s, so every URI below carries 2 whole
    // seconds.
    ASSERT_TRUE(audio::write_wav(wav_, {}, audio::noise_signal(44100 * 2 + 500, 2, 3)));
  }
  std::string encoded(const std::string& name, std::vector<std::string> options) {
    const std::string path = folder_.file(name);
    EXPECT_TRUE(audio::encode(wav_, path, options));
    return path;
  }
  static SpotifyUri::LocalPart local_part(const SpotifyUri& uri) {
    return std::get<SpotifyUri::LocalPart>(uri.parts());
  }

  audio::TemporaryFolder folder_;
  std::string wav_;
};

TEST_F(LocalFiles, UriCarriesTheFormEncodedTagsAndWholeSeconds) {
  const std::string path = encoded("tagged.flac", {"-c:a", "flac", "-metadata", "artist=AC/DC", "-metadata",
                                                   "album=Back in Black", "-metadata", "title=\xC3\xA9t\xC3\xA9"});
  auto uri = uri_from_local_file(path, "flac");
  ASSERT_TRUE(uri) << uri.error().error().text();
  // "/" becomes %2F, spaces become "+", and each UTF-8 byte of "été" is percent-encoded.
  EXPECT_EQ(local_part(*uri), (SpotifyUri::LocalPart{"AC%2FDC", "Back+in+Black", "%C3%A9t%C3%A9", 2}));

  // "-map_metadata -1" drops the copied tags and "+bitexact" keeps the encoder from adding its
  // own, so the file has no tags at all.
  const std::string untagged = encoded("untagged.flac", {"-c:a", "flac", "-map_metadata", "-1", "-fflags", "+bitexact"});
  auto none = uri_from_local_file(untagged, "flac");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().error().text(), "Failed to probe audio tags");

  auto missing = uri_from_local_file(folder_.file("absent.flac"), "flac");
  ASSERT_FALSE(missing);
  // NotFound comes from the open check, before FFmpeg is involved.
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
}

TEST_F(LocalFiles, ScanProbesListedExtensionsAndEndsOnALinkCycle) {
  const fs::path music = folder_.file("music");
  fs::create_directories(music / "album");
  // An upper-case extension is still matched.
  fs::copy_file(encoded("a.mp3", {"-c:a", "libmp3lame", "-metadata", "title=Upper"}), music / "SONG.MP3");
  // .ogg is not among the scanned extensions, so this file is skipped without a warning.
  fs::copy_file(encoded("b.ogg", {"-c:a", "libvorbis", "-metadata", "title=Ogg"}), music / "song.ogg");
  fs::copy_file(encoded("c.flac", {"-c:a", "flac", "-metadata", "title=Inner"}), music / "album" / "inner.flac");
  // The .m4p name passes the filter, but the demuxer whitelist refuses it, which produces the one
  // warning below.
  fs::copy_file(encoded("d.m4a", {"-c:a", "aac", "-metadata", "title=Mp4"}), music / "clip.m4p");
  // The leading dot is not an extension, so this file is never probed.
  std::ofstream(music / ".flac") << "hidden, no extension";
  // A link back to the parent; the scan must skip it to finish.
  fs::create_directory_symlink("..", music / "album" / "loop");

  testkit::LogCapture capture;
  const LocalFileLookup lookup = LocalFileLookup::scan({music});
  // Only SONG.MP3 and album/inner.flac end up in the index.
  EXPECT_EQ(lookup.size(), 2u);
  EXPECT_EQ(lookup.find(SpotifyUri::local("", "", "Upper", 2)), music / "SONG.MP3");
  EXPECT_EQ(lookup.find(SpotifyUri::local("", "", "Inner", 2)), music / "album" / "inner.flac");
  EXPECT_EQ(lookup.find(SpotifyUri::local("", "", "Ogg", 2)), std::nullopt);
  EXPECT_EQ(capture.messages(kLocalFileTarget),
            std::vector<std::string>{"Failed to determine URI of local file " + platform::lossy_path_text(music / "clip.m4p") +
                                     ": Failed to probe file"});
}

TEST_F(LocalFiles, ConfiguredPathsThatAreNoDirectoriesAreIgnored) {
  testkit::LogCapture capture;
  // No folders means an empty index and no log lines.
  EXPECT_EQ(LocalFileLookup::scan({}).size(), 0u);
  EXPECT_TRUE(capture.messages(kLocalFileTarget).empty());
  // Both a plain file and a missing path are ignored, each with its own warning, in the order
  // given.
  EXPECT_EQ(LocalFileLookup::scan({fs::path(wav_), folder_.file("absent")}).size(), 0u);
  EXPECT_EQ(capture.messages(kLocalFileTarget),
            (std::vector<std::string>{"Ignoring local file source " + wav_ + ": not a directory",
                                      "Ignoring local file source " + folder_.file("absent") + ": not a directory"}));
}

TEST(LocalFileMetadata, TrackNumbersParseAsPlainDecimals) {
  struct NumberCase {
    std::string text;
    std::optional<std::uint32_t> number;
    std::string warning;
  };
  // The rows cover: "/" rejected as a digit, a leading "+" allowed, leading zeros allowed,
  // UINT32_MAX accepted, one past it refused, "-" refused as a digit, and an empty string refused.
  const NumberCase kCases[] = {
      {"3/12", std::nullopt, "Failed to parse local file's track number tag '3/12': invalid digit found in string"},
      {"+7", 7, ""},
      {"007", 7, ""},
      {"4294967295", 4294967295u, ""},
      {"4294967296", std::nullopt,
       "Failed to parse local file's track number tag '4294967296': number too large to fit in target type"},
      {"-1", std::nullopt, "Failed to parse local file's track number tag '-1': invalid digit found in string"},
      {"", std::nullopt, "Failed to parse local file's track number tag '': cannot parse integer from empty string"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    testkit::LogCapture capture;
    // An earlier valid tag does not survive a later bad one.
    const auto metadata = local_metadata(TagRevision{{{"track", "5"}, {"TRACKNUMBER", c.text}}});
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->track_number, c.number);
    const auto warnings = capture.messages("brackmoor_playback::decoder");
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }
}

TEST_F(LocalFiles, MetadataOfAnOpenedFile) {
  const std::string path = encoded("meta.ogg", {"-c:a", "libvorbis", "-metadata", "title=Noise", "-metadata",
                                                "album_artist=Band", "-metadata", "track=3", "-metadata", "disc=1",
                                                "-metadata", "language=fin"});
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The decoder reads from memory; the "ogg" hint steers FFmpeg's probe.
  auto decoder = PackageDecoder::open(std::make_unique<MemoryByteSource>(std::move(bytes)), {.extension = "ogg", .mime_type = {}});
  ASSERT_TRUE(decoder) << decoder.error().error().text();
  const auto metadata = local_metadata(**decoder);
  ASSERT_TRUE(metadata);
  // Field order is title, language, album, artist, album artist, disc, track; album and artist
  // were never set.
  EXPECT_EQ(*metadata, (LocalFileMetadata{"Noise", "fin", std::nullopt, std::nullopt, "Band", 1, 3}));
}

}  // namespace
}  // namespace qs
