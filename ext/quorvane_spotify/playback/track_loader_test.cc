/*
 * Tests PlayerTrackLoader, LoadHandles and run_loader_thread against a fake playback session whose
 * catalogue answers and content server are scripted by each test. Audio bytes come from Files,
 * built once per run through a shared fixture. Loading ties one session to a FakeCdn, a
 * FakeMetadataApi, a log capture and a local-file index, and loads on the test's own thread. The
 * tests check the chosen format and its byte rate, loudness data, the ranges asked of the server
 * and their timing, start positions, cache fallback, alternatives, local files and the exact lines
 * logged under the player target. The LoaderThread tests start run_loader_thread as the player
 * does and read the outcome through a OneShot receiver, including the closed channel that a failed
 * or stopped load leaves behind.
 */
#include "playback/track_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "audio_fixtures.h"
#include "playback/fetch/fetch_params.h"
#include "playback/log_targets.h"
#include "testkit/fake_cdn.h"
#include "testkit/fake_metadata_api.h"
#include "testkit/fake_playback_session.h"
#include "testkit/log_capture.h"
#include "testkit/metadata_messages.h"
#include "testkit/ogg_fixtures.h"
#include "testkit/session_fixture.h"
#include "shared_fixture.h"
#include "wav_writer.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace audio = qa::testing;
using testkit::FakeMetadataApi;
using testkit::LogCapture;
using testkit::eventually;
using enum AudioFileFormat;

// Both the length of the generated noise and the duration each catalogue track claims, so a
// duration of 40000 ms matches the audio actually served.
constexpr int kSeconds = 40;
// Written into the service Ogg's header; a loaded Ogg must report exactly these four values as its
// normalisation data.
constexpr std::array<float, 4> kHeaderGains = {-3.5f, 0.75f, -4.5f, 0.875f};

// Reads the whole file as binary; a missing file yields an empty string rather than an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when the folder holds no entry at any depth; used to see that a dropped track's download
// left nothing in the session's temporary directory.
bool folder_empty(const fs::path& folder) {
  return fs::recursive_directory_iterator(folder) == fs::recursive_directory_iterator();
}

// Builds a track URI from the test gid of `n`; the dereference assumes from_gid always succeeds
// for these ids.
SpotifyUri track_uri(std::uint64_t n) { return *SpotifyUri::from_gid(SpotifyUriKind::kTrack, testkit::gid(n)); }

// Audio files made once for the test run: 40 s of stereo noise as the service
// delivers it (Ogg with its header) and as MP3s with and without tags.
struct Files {
  // When the fixture cannot be made, one test failure is recorded and every byte string stays
  // empty, so loads of those files later fail instead of crashing here.
  Files() {
    const std::optional<fs::path> folder = quorvane::testing::shared_fixture("track_loader_files", make);
    EXPECT_TRUE(folder) << "the audio files were not made";
    if (!folder) return;
    service_ogg = read_file(*folder / "service.ogg");
    plain_mp3 = read_file(*folder / "plain.mp3");
    titled_mp3 = read_file(*folder / "titled.mp3");
    gains_mp3 = read_file(*folder / "gains.mp3");
  }
  // Writes the WAV first, then derives the other files from it; returning false at any step tells
  // the fixture that the folder is unusable.
  static bool make(const fs::path& folder) {
    const std::string wav = folder / "noise.wav";
    const std::string ogg = folder / "noise.ogg";
    // 40 s × 44100 frames of two-channel noise.
    if (!audio::write_wav(wav, {}, audio::noise_signal(kSeconds * 44100, 2, 3))) return false;
    if (!audio::encode(wav, ogg, {"-c:a", "libvorbis", "-q:a", "8"})) return false;
    const std::string raw = read_file(ogg);
    // Wraps the plain Vorbis stream in the service's own header carrying kHeaderGains; the loader
    // reads its loudness data from that header.
    const auto wrapped = testkit::wrap_service_ogg(std::vector<std::uint8_t>(raw.begin(), raw.end()), kHeaderGains);
    std::ofstream service(folder / "service.ogg", std::ios::binary);
    service.write(reinterpret_cast<const char*>(wrapped.data()), static_cast<std::streamsize>(wrapped.size()));
    if (!service.flush()) return false;
    // -t: no LAME header, so the stream has no tags at all.
    const std::string plain = folder / "plain.mp3";
    // The titled file differs from the plain one only by a title tag, which gives an MP3 that has
    // tags but no gain values. The gains file copies the plain stream and adds only a track gain
    // and an album peak, so the loader must fill in the rest: the test expects {-6.5, 1.0, 0.0,
    // 0.5}.
    return audio::encode_with_lame(wav, plain, {"-t", "-b", "128"}) &&
           audio::encode_with_lame(wav, folder / "titled.mp3", {"-t", "-b", "128", "--tt", "Noise"}) &&
           audio::run_ffmpeg({"-i", plain, "-c", "copy", "-metadata", "REPLAYGAIN_TRACK_GAIN=-6.50 dB", "-metadata",
                              "replaygain_album_peak=0.5", folder / "gains.mp3"});
  }
  // Whole file contents; each is empty if the fixture failed.
  std::string service_ogg;
  std::string plain_mp3;
  std::string titled_mp3;
  std::string gains_mp3;
};

// Built on first use and never destroyed, so every test in the run shares the same bytes and the
// encoders run at most once.
const Files& files() {
  static const Files* made = new Files();
  return *made;
}

// A 20-byte id with the track in byte 0 and the format in byte 1, so every (track, format) pair
// below 256 gets its own id, its own cache entry and its own content-server path.
FileId file_of(std::uint64_t track, AudioFileFormat format) {
  std::string raw(20, '\0');
  raw[0] = static_cast<char>(track);
  raw[1] = static_cast<char>(format);
  return FileId::from_raw(raw);
}

// A session with a content server and a catalogue, loading on the test's thread.
struct Loading {
  // `audio_cache` gives the session a cache, which the corrupt-cache test needs; by default every
  // load goes to the content server.
  explicit Loading(bool audio_cache = false) {
    testkit::FakePlaybackSessionOptions options;
    options.audio_cache = audio_cache;
    // Many ranges: the per-domain budget's clock moves 30 s at every look.
    options.http.monotonic_clock = [] {
      // Static, so the count keeps rising across all Loading objects in the run; each call returns
      // a time 30 s later than the one before.
      static std::atomic<std::int64_t> looks{0};
      return std::chrono::steady_clock::time_point(30s * looks.fetch_add(1));
    };
    // The metadata fake is installed right after creation, so answers added later through `api`
    // reach the session's catalogue lookups.
    session = testkit::FakePlaybackSession::create(std::move(options));
    session->set_metadata(api);
  }
  // Shuts the session down in the destructor body, while the CDN, the API fake and the log capture
  // are all still alive.
  ~Loading() { session->shutdown(); }

  // Track `n` with the given files on the content server; 40 s long.
  meta::Track track(std::uint64_t n, const std::vector<std::pair<AudioFileFormat, std::string>>& served) {
    // The message carries one file entry per served format. Each entry's id is registered with the
    // session as a URL on the fake CDN holding those bytes; an empty `served` gives an item
    // without files.
    meta::Track message = testkit::minimal_track(n);
    message.set_name("Track " + std::to_string(n));
    message.set_duration(kSeconds * 1000);
    for (const auto& [format, bytes] : served) {
      const FileId id = file_of(n, format);
      auto* file = message.add_file();
      file->set_file_id(std::string(reinterpret_cast<const char*>(id.bytes().data()), id.bytes().size()));
      file->set_format(audio_file_format_wire_value(format));
      session->set_cdn_urls(id, {cdn.add_file(path_of(n, format), bytes)});
    }
    return message;
  }
  // Stores the serialized message as the catalogue's answer for its own track URI; an item without
  // an answer is missing from the catalogue.
  void answer(const meta::Track& message) {
    const SpotifyUri uri = *SpotifyUri::from_gid(SpotifyUriKind::kTrack, message.gid());
    api->set_answer(uri.to_uri(), FakeMetadataApi::Answer::payload(message.SerializeAsString()));
  }
  // For example, track 1 in a format whose integer value is k lives at "/audio/1/k"; tests pass
  // this to the fake CDN to script or inspect one file's requests.
  static std::string path_of(std::uint64_t n, AudioFileFormat format) {
    return "/audio/" + std::to_string(n) + "/" + std::to_string(static_cast<int>(format));
  }

  // A fresh loader with a stop token that is never requested, so the load runs to its end on the
  // calling thread.
  std::optional<LoadedTrack> load(const SpotifyUri& uri, std::uint32_t position_ms = 0, PlayerConfig config = {}) {
    PlayerTrackLoader loader(session, config, local_files);
    return loader.load_track(uri, position_ms);
  }
  // Only records at this exact level and under the player's log target, in the order they were
  // logged.
  std::vector<std::string> messages(LogLevel level) const {
    std::vector<std::string> found;
    for (const testkit::LogRecord& record : logs.records()) {
      if (record.level == level && record.target == kPlayerLogTarget) found.push_back(record.message);
    }
    return found;
  }

  LogCapture logs;
  testkit::FakeCdn cdn;
  std::shared_ptr<FakeMetadataApi> api = std::make_shared<FakeMetadataApi>();
  std::shared_ptr<testkit::FakePlaybackSession> session;
  // Empty by default; a test may swap in a scanned index before calling load, because each load
  // reads the member afresh.
  std::shared_ptr<const LocalFileLookup> local_files = std::make_shared<LocalFileLookup>();
};

TEST(TrackLoader, ChoosesTheFirstPreferredFormatTheItemHas) {
  struct Case {
    const char* name;
    Bitrate bitrate;
    std::vector<std::pair<AudioFileFormat, std::string>> served;
    std::uint64_t bytes_per_second;  // 0: nothing loads
  };
  // 32768 is 256 × 128 and 20480 is 160 × 128, the nominal rates of MP3 256 and Ogg 160. At 320
  // the MP3 wins even though the Ogg is listed first, so the item's file order does not matter,
  // only the preference order.
  const Case cases[] = {
      {"320 takes MP3 256", Bitrate::kBitrate320,
       {{kOggVorbis160, files().service_ogg}, {kMp3_256, files().plain_mp3}}, 32768},
      {"160 takes Ogg 160", Bitrate::kBitrate160,
       {{kOggVorbis160, files().service_ogg}, {kMp3_256, files().plain_mp3}}, 20480},
      {"only AAC and FLAC", Bitrate::kBitrate320, {{kAac24, files().plain_mp3}, {kFlacFlac, files().plain_mp3}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loading loading;
    loading.answer(loading.track(1, c.served));
    PlayerConfig config;
    config.bitrate = c.bitrate;
    std::optional<LoadedTrack> loaded = loading.load(track_uri(1), 0, config);
    // Neither AAC nor FLAC is in the preference for 320, so the load must fail before any file is
    // opened; those entries hold MP3 bytes, which are never fetched.
    if (c.bytes_per_second == 0) {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(loading.messages(LogLevel::kWarn),
                std::vector<std::string>{"<Track 1> is not available in any supported format"});
      // No request at all reached the content server.
      EXPECT_TRUE(loading.cdn.log().empty());
      continue;
    }
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->bytes_per_second, c.bytes_per_second);
  }
}

TEST(TrackLoader, LoadsAnOggFileWithItsHeaderGains) {
  Loading loading;
  meta::Track track = loading.track(1, {{kOggVorbis320, files().service_ogg}});
  track.set_explicit_(true);
  loading.answer(track);
  std::optional<LoadedTrack> loaded = loading.load(track_uri(1));
  ASSERT_TRUE(loaded);
  // Ogg 320 gives 320 × 128 bytes per second.
  EXPECT_EQ(loaded->bytes_per_second, 40960u);
  // The header's gains come through unchanged, in the order they were written.
  EXPECT_EQ(loaded->normalisation_data, (NormalisationData{-3.5, 0.75, -4.5, 0.875}));
  EXPECT_EQ(loaded->duration_ms, 40000u);
  EXPECT_EQ(loaded->stream_position_ms, 0u);
  EXPECT_TRUE(loaded->is_explicit);
  EXPECT_EQ(loaded->audio_item->uri, track_uri(1).to_uri());
  EXPECT_EQ(loaded->fetch_controller.file_size(), files().service_ogg.size());
  // Exactly two info lines: the start of the load and its success with the duration from the
  // catalogue.
  EXPECT_EQ(loading.messages(LogLevel::kInfo),
            (std::vector<std::string>{"Loading <Track 1> with Spotify URI <" + track_uri(1).to_uri() + ">",
                                      "<Track 1> (40000 ms) loaded"}));
  EXPECT_TRUE(loading.messages(LogLevel::kWarn).empty());
  auto packet = loaded->decoder->next_packet();
  ASSERT_TRUE(packet && *packet);
}

// Probing and the start seek fetch only what the decoder reads: beyond the
// probe's first two ranges and its look at the file's end, nothing of the
// file's first quarter is asked for before the start seek's first request.
// (Once the track is loaded, the download reads on until the file is whole,
// its first quarter too.)
TEST(TrackLoader, ReadsNothingAheadBeforeTheStartSeek) {
  Loading loading;
  loading.answer(loading.track(1, {{kOggVorbis320, files().service_ogg}}));
  // 30000 of 40000 ms puts the start seek at about 75% of the file, far past the first quarter
  // that the check below watches.
  std::optional<LoadedTrack> loaded = loading.load(track_uri(1), 30000);
  ASSERT_TRUE(loaded);
  EXPECT_GT(loaded->stream_position_ms, 29000u);
  const std::uint64_t size = files().service_ogg.size();
  bool sought = false;
  for (const testkit::CdnLogEntry& entry : loading.cdn.log()) {
    SCOPED_TRACE(entry.range);
    std::uint64_t first = 0;
    // Each log entry's range text is "bytes=first-last"; only the first byte is parsed.
    ASSERT_EQ(std::sscanf(entry.range.c_str(), "bytes=%" SCNu64, &first), 1);
    // Requests inside the last 64 KiB belong to the probe's look at the file's end and are
    // allowed.
    if (first >= size - 65536) continue;
    // The first request at or past a quarter of the file is taken as the start seek; checks stop
    // there because the download may read anything afterwards. For a 1,000,000-byte file that line
    // is at 250,000.
    if (first >= size / 4) {
      sought = true;
      break;
    }
    // Before the seek only the open's range and the probe's next one, both below 131072, may be
    // asked for.
    EXPECT_LT(first, 2 * 65536) << "asked at " << first << " of " << size;
  }
  // Fails if no request ever reached past a quarter, so the test cannot pass without the seek
  // having fetched anything.
  EXPECT_TRUE(sought);
}

// Every answer of the content server comes a second after its request:
// the probe's reads beyond the open's first range, the next range and the
// file's end, are asked together as soon as the open answered, so the load
// waits for one more answer, not two one after the other.
TEST(TrackLoader, AsksForWhatTheProbeReadsTogether) {
  Loading loading;
  // Every answer for this path arrives a second after its request.
  loading.cdn.delay_answers(Loading::path_of(1, kOggVorbis320), 1s);
  loading.answer(loading.track(1, {{kOggVorbis320, files().service_ogg}}));
  ASSERT_TRUE(loading.load(track_uri(1), 0));
  const std::vector<testkit::CdnLogEntry> asked = loading.cdn.log();
  ASSERT_GE(asked.size(), 3u);
  const std::uint64_t size = files().service_ogg.size();
  // The open asks for the first 64 KiB on its own.
  EXPECT_EQ(asked[0].range, "bytes=0-65535");
  // The next two requests may go out in either order, so they are sorted before comparing: the end
  // of the file and the second 64 KiB.
  std::vector<std::string> probe{asked[1].range, asked[2].range};
  std::sort(probe.begin(), probe.end());
  EXPECT_EQ(probe, (std::vector<std::string>{fmt::format("bytes={}-{}", size - 65536, size - 1), "bytes=65536-131071"}));
  // The second went out before the first of them was answered.
  EXPECT_LT(asked[2].at - asked[1].at, 1s);
}

// The requests for `path` that arrived in [from, to).
std::size_t requests_in(const testkit::FakeCdn& cdn, const std::string& path, std::chrono::steady_clock::time_point from,
                        std::chrono::steady_clock::time_point to) {
  std::size_t count = 0;
  // Half-open window: a request at exactly `to` is counted in the next window, not in this one.
  for (const testkit::CdnLogEntry& entry : cdn.log(path)) count += entry.at >= from && entry.at < to;
  return count;
}

// Tracks loaded ahead, which nobody plays yet, with the library's own waits,
// for two minutes: one whose content server falls silent once it is loaded,
// its download reading ahead, and one whose server is silent from its open
// on. Each is asked a handful of times, fewer still in the second minute,
// with a failure line for a failed exchange at most.
TEST(TrackLoader, ATrackLoadedAheadAsksADeadServerOnlyAFewTimes) {
  Loading loading;
  const std::string loaded_path = Loading::path_of(1, kOggVorbis320);
  const std::string dead_path = Loading::path_of(2, kOggVorbis320);
  loading.answer(loading.track(1, {{kOggVorbis320, files().service_ogg}}));
  loading.answer(loading.track(2, {{kOggVorbis320, files().service_ogg}}));
  // Slow enough that the download is far from whole when the load ends.
  loading.cdn.set_link_rate(loaded_path, 64'000);
  // Silent: requests to track 2 get no answer at all for an hour, so its open can only time out.
  loading.cdn.outage(dead_path, testkit::CdnOutage{.length = 1h, .silent = true});
  // The dead load runs on its own thread, since it blocks until the library gives up, while track
  // 1 loads on the test's thread.
  auto dead = std::async(std::launch::async, [&] { return loading.load(track_uri(2)).has_value(); });
  std::optional<LoadedTrack> loaded = loading.load(track_uri(1));
  ASSERT_TRUE(loaded);
  // The number of requests track 1 received while its server still answered; the first request
  // beyond that is the first one sent to the silent server.
  const std::size_t served = loading.cdn.log(loaded_path).size();
  loading.cdn.outage(loaded_path, testkit::CdnOutage{.length = 1h, .silent = true});
  // Waits for the download to reach the silent server, which happens only because the loaded track
  // keeps reading ahead.
  ASSERT_TRUE(eventually([&] { return loading.cdn.log(loaded_path).size() > served; }, 10s));
  const auto silent_since = loading.cdn.log(loaded_path)[served].at;
  const auto dead_since = loading.cdn.log(dead_path).at(0).at;
  // The test really sleeps two minutes after the later of the two silences, so every count below
  // covers a full window for each path.
  std::this_thread::sleep_until(std::max(silent_since, dead_since) + 120s);
  EXPECT_FALSE(dead.get());

  for (const auto& [path, since] : {std::pair(loaded_path, silent_since), std::pair(dead_path, dead_since)}) {
    SCOPED_TRACE(path);
    // Counts the whole two minutes and, separately, only the second minute, where a retry delay
    // that backs off should leave fewer requests.
    const std::size_t in_two_minutes = requests_in(loading.cdn, path, since, since + 120s);
    const std::size_t in_the_second = requests_in(loading.cdn, path, since + 60s, since + 120s);
    ::testing::Test::RecordProperty(path + "_requests", static_cast<int>(in_two_minutes));
    ::testing::Test::RecordProperty(path + "_second_minute", static_cast<int>(in_the_second));
    // At most 15 requests in two minutes and 5 in the second minute, per path.
    EXPECT_LE(in_two_minutes, 15u);
    EXPECT_LE(in_the_second, 5u);
  }
  std::size_t failure_lines = 0;
  // Counts error records from every target, not just the player's.
  for (const testkit::LogRecord& record : loading.logs.records()) failure_lines += record.level == LogLevel::kError;
  ::testing::Test::RecordProperty("failure_lines", static_cast<int>(failure_lines));
  // At most two error lines per allowed request across both paths.
  EXPECT_LE(failure_lines, 2 * 15u);
}

TEST(TrackLoader, StartsAtZeroOnlyBeyondTheDuration) {
  // 40000 equals the duration and is still accepted; only 40001, one past it, is refused.
  for (std::uint32_t start : {40000u, 40001u}) {
    SCOPED_TRACE(start);
    Loading loading;
    loading.answer(loading.track(1, {{kMp3_320, files().gains_mp3}}));
    std::optional<LoadedTrack> loaded = loading.load(track_uri(1), start);
    ASSERT_TRUE(loaded);
    // Accepted at the end: the decoder seeks there, so the stream position lands within the last
    // second.
    if (start == 40000u) {
      EXPECT_GT(loaded->stream_position_ms, 39000u);
      EXPECT_TRUE(loading.messages(LogLevel::kWarn).empty());
    } else {
      EXPECT_EQ(loaded->stream_position_ms, 0u);
      EXPECT_EQ(loading.messages(LogLevel::kWarn),
                std::vector<std::string>{"Invalid start position of 40001 ms exceeds track's duration of 40000 ms, "
                                         "starting track from the beginning"});
    }
  }
}

TEST(TrackLoader, TakesLoudnessFromTagsThenDefaults) {
  struct Case {
    const char* name;
    std::string bytes;
    NormalisationData data;
    bool warned;
  };
  // The gains file fills the missing track peak with 1.0 and the album gain with 0.0; a file with
  // tags but no gains gives the defaults silently, and a file without tags gives the defaults with
  // a warning.
  const Case cases[] = {
      {"gain tags", files().gains_mp3, {-6.5, 1.0, 0.0, 0.5}, false},
      {"tags without gains", files().titled_mp3, {}, false},
      {"no tags", files().plain_mp3, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loading loading;
    loading.answer(loading.track(1, {{kMp3_320, c.bytes}}));
    std::optional<LoadedTrack> loaded = loading.load(track_uri(1));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->normalisation_data, c.data);
    EXPECT_EQ(loading.messages(LogLevel::kWarn),
              c.warned ? std::vector<std::string>{"Unable to get normalisation data, continuing with defaults."}
                       : std::vector<std::string>{});
  }
}

TEST(TrackLoader, UnreadableStreamedFileWarnsThenFails) {
  Loading loading;
  // 100000 bytes of one repeated value that no decoder accepts.
  loading.answer(loading.track(1, {{kMp3_320, std::string(100000, '\x55')}}));
  EXPECT_FALSE(loading.load(track_uri(1)));
  const std::vector<testkit::LogRecord> records = loading.logs.records();
  std::vector<std::string> lines;
  for (const auto& record : records) {
    // Keeps player lines at warning level and at every level ordered before it, which includes
    // errors.
    if (record.target == kPlayerLogTarget && record.level <= LogLevel::kWarn) lines.push_back(record.message);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Unable to get normalisation data, continuing with defaults.");
  EXPECT_TRUE(lines[1].starts_with("Unable to read audio file: FFmpeg Decoder Error: ")) << lines[1];
}

TEST(TrackLoader, DropsACorruptCachedFileAndFetchesItOnce) {
  for (bool served_good : {true, false}) {
    SCOPED_TRACE(served_good);
    // Both cases start with the same garbage in the cache; only the server's copy differs.
    Loading loading(/*audio_cache=*/true);
    const std::string garbage(100000, '\x55');
    loading.answer(loading.track(1, {{kMp3_320, served_good ? files().plain_mp3 : garbage}}));
    std::istringstream cached(garbage);
    // Saved under the same id that the catalogue entry names, so the loader finds the garbage in
    // the cache before asking the server.
    ASSERT_TRUE(loading.session->cache()->save_file(file_of(1, kMp3_320), cached));
    std::optional<LoadedTrack> loaded = loading.load(track_uri(1));
    // The load succeeds exactly when the downloaded copy decodes.
    EXPECT_EQ(loaded.has_value(), served_good);
    const std::vector<std::string> warnings = loading.messages(LogLevel::kWarn);
    ASSERT_FALSE(warnings.empty());
    int cached_warnings = 0;
    for (const std::string& warning : warnings) {
      if (warning.starts_with("Unable to read cached audio file: FFmpeg Decoder Error: ") &&
          warning.ends_with(". Trying to download it.")) {
        ++cached_warnings;
      }
    }
    // The cached copy is rejected exactly once, and the file is then fetched from the server in
    // both cases.
    EXPECT_EQ(cached_warnings, 1);
    EXPECT_FALSE(loading.cdn.log(Loading::path_of(1, kMp3_320)).empty());
    const std::vector<std::string> errors = loading.messages(LogLevel::kError);
    if (served_good) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors[0].starts_with("Unable to read audio file: ")) << errors[0];
    }
  }
}

TEST(TrackLoader, AlternativesStandInOnlyForAnAvailableItemWithoutFiles) {
  // The warning expected when nothing loads, built from track 1's base62 id.
  const std::string not_available = "spotify:track:<" + track_uri(1).spotify_id()->to_base62() + "> is not available";
  struct Case {
    const char* name;
    bool embargoed;
    std::vector<std::uint64_t> alternatives;
    std::vector<std::string> errors;
    std::optional<std::uint64_t> loaded;  // the track that loads
  };
  // Alternative 2 is not in the catalogue, 3 is embargoed, 4 plays.
  const Case cases[] = {
      {"unavailable item", true, {4}, {}, std::nullopt},
      {"no files, no alternatives", false, {}, {"Track should be available, but no alternatives found."},
       std::nullopt},
      {"first available alternative", false, {2, 3, 4}, {}, 4},
      {"no acceptable alternative", false, {2, 3}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loading loading;
    meta::Track item = loading.track(1, {});
    // The same earliest-live value used for track 3, the item the cases treat as embargoed.
    if (c.embargoed) item.set_earliest_live_timestamp(std::int64_t{253402300799} * 1000);
    for (std::uint64_t alternative : c.alternatives) *item.add_alternative() = testkit::minimal_track(alternative);
    loading.answer(item);
    // Alternative 3 has files but is embargoed, so it never loads; alternative 2 gets no answer
    // and stays out of the catalogue.
    meta::Track embargoed = loading.track(3, {{kMp3_320, files().plain_mp3}});
    embargoed.set_earliest_live_timestamp(std::int64_t{253402300799} * 1000);
    loading.answer(embargoed);
    loading.answer(loading.track(4, {{kMp3_320, files().plain_mp3}}));

    std::optional<LoadedTrack> loaded = loading.load(track_uri(1));
    std::vector<std::string> errors = loading.messages(LogLevel::kError);
    if (c.embargoed) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors[0].starts_with("Track is unavailable: ")) << errors[0];
      // An unavailable item ends after its own catalogue call: its alternatives are never asked
      // for.
      EXPECT_EQ(loading.api->calls().size(), 1u);
    } else {
      EXPECT_EQ(errors, c.errors);
    }
    if (c.loaded) {
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->audio_item->id, track_uri(*c.loaded));
      EXPECT_EQ(loading.messages(LogLevel::kWarn).size(), 1u);  // the Ogg-less MP3's loudness defaults
    } else {
      EXPECT_FALSE(loaded);
      // Every failed case ends with the same not-available warning, whatever error came before it.
      EXPECT_EQ(loading.messages(LogLevel::kWarn), std::vector<std::string>{not_available});
    }
  }
}

TEST(TrackLoader, RefusesKindsItCannotPlay) {
  Loading loading;
  // An album URI built from the same id as track 1.
  const SpotifyUri album = SpotifyUri::with_id(SpotifyUriKind::kAlbum, *track_uri(1).spotify_id());
  EXPECT_FALSE(loading.load(album));
  EXPECT_EQ(loading.messages(LogLevel::kError),
            std::vector<std::string>{"Cannot handle load of track with URI: <" + album.to_uri() + ">"});

  Loading failing;
  // A failure answer from the catalogue, which the loader must log once with its kind.
  failing.api->set_answer(FakeMetadataApi::Answer::failure(ErrorKind::kUnavailable, "down"));
  EXPECT_FALSE(failing.load(track_uri(1)));
  ASSERT_EQ(failing.messages(LogLevel::kError).size(), 1u);
  EXPECT_TRUE(failing.messages(LogLevel::kError)[0].starts_with("Unable to load audio item: Error { kind: Unavailable"));
}

TEST(TrackLoader, LocalFileMissingFromTheIndex) {
  Loading loading;
  const SpotifyUri uri = SpotifyUri::local("Artist", "Album", "Title", 200);
  EXPECT_FALSE(loading.load(uri));
  const std::string text = uri.to_uri();
  EXPECT_EQ(loading.messages(LogLevel::kInfo), std::vector<std::string>{"Loading local file with Spotify URI <" + text + ">"});
  EXPECT_EQ(loading.messages(LogLevel::kError),
            std::vector<std::string>{"Unable to find file path for local file <" + text + ">"});
}

TEST(TrackLoader, LocalFilesReportTheirLengthAndRate) {
  audio::TemporaryFolder folder;
  const std::string wav = folder.file("short.wav");
  struct Case {
    const char* file;
    int frames;
  };
  // 3 s plus 1000 frames gives a length just over three whole seconds; 22050 frames is half a
  // second.
  for (const Case& c : {Case{"long.mp3", 3 * 44100 + 1000}, Case{"short.mp3", 22050}}) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(audio::write_wav(wav, {}, audio::noise_signal(c.frames, 2, 5)));
    ASSERT_TRUE(audio::encode_with_lame(wav, folder.file(c.file), {"-b", "128", "--tt", "Local"}));
  }
  // The WAV is deleted before the scan, so the index holds only the two MP3s.
  fs::remove(wav);
  Loading loading;
  loading.local_files = std::make_shared<LocalFileLookup>(LocalFileLookup::scan({folder.path()}));
  ASSERT_EQ(loading.local_files->size(), 2u);
  for (const char* file : {"long.mp3", "short.mp3"}) {
    SCOPED_TRACE(file);
    Result<SpotifyUri> uri = uri_from_local_file(folder.file(file), "mp3");
    ASSERT_TRUE(uri);
    // The URI carries whole seconds only: 3 for the long file and 0 for the short one.
    const std::uint64_t seconds = std::get<SpotifyUri::LocalPart>(uri->parts()).duration_seconds;
    EXPECT_EQ(seconds == 0, std::string_view(file) == "short.mp3");
    // Starts at 1000 ms in both files, which for the short file is past its half second, and the
    // load must still succeed.
    std::optional<LoadedTrack> loaded = loading.load(*uri, 1000);
    ASSERT_TRUE(loaded);
    const std::uint64_t size = fs::file_size(folder.file(file));
    EXPECT_EQ(loaded->duration_ms, seconds * 1000);
    // A file under a second has no whole second to divide by: its size is its rate.
    EXPECT_EQ(loaded->bytes_per_second, seconds == 0 ? size : size / seconds);
    EXPECT_EQ(loaded->fetch_controller.file_size(), size);
    EXPECT_EQ(loaded->audio_item->name, "Local");
    EXPECT_EQ(std::get<LocalFields>(loaded->audio_item->item_fields).path, fs::path(folder.file(file)));
    EXPECT_FALSE(loaded->is_explicit);
  }
}

// A load that ends at once takes itself out before the player lists it: the
// player's later insert must not keep the ended thread, unjoined, until it goes.
TEST(LoadHandles, LetsGoAThreadThatEndedBeforeItWasListed) {
  // Shared, as the loader body holds the handles too.
  auto handles = std::make_shared<LoadHandles>();
  std::atomic<bool> ended = false;
  std::thread thread([&] {
    handles->remove_current_thread();
    ended = true;
  });
  ASSERT_TRUE(eventually([&] { return ended.load(); }));
  // The insert sees that the id already ended and lets the thread go instead of listing it.
  handles->insert(std::move(thread));
  EXPECT_EQ(handles->size(), 0u);
}

TEST(LoaderThread, DroppedResultEndsTheDownload) {
  Loading loading;
  loading.answer(loading.track(1, {{kOggVorbis320, files().service_ogg}}));
  // Slow enough that the file is far from downloaded when the load ends.
  loading.cdn.set_default(Loading::path_of(1, kOggVorbis320), testkit::CdnScript{.bytes_per_second = 100000});
  auto handles = std::make_shared<LoadHandles>();
  auto [sender, receiver] = OneShot<LoadedTrack>::create();
  { auto gone = std::move(receiver); }
  // The receiver was dropped before the thread started, so the finished track cannot be sent and
  // is dropped inside run_loader_thread.
  std::thread thread(run_loader_thread, track_uri(1), 0u, PlayerTrackLoader(loading.session, {}, loading.local_files),
                     std::move(sender), handles);
  handles->insert(std::move(thread));
  // Two info lines mean the load itself completed before its track was dropped.
  ASSERT_TRUE(eventually([&] { return loading.messages(LogLevel::kInfo).size() == 2; }));
  // The download's files vanish from the temporary directory once the track is gone, well before
  // the slow transfer could have finished.
  EXPECT_TRUE(eventually([&] { return folder_empty(loading.session->temporary_directory()); }, 5s));
  // Joins whatever is still listed; after it nothing remains.
  handles->join_all();
  EXPECT_EQ(handles->size(), 0u);
}

// The player no longer waits for the load: it ends at once, through the open
// of a refused file, without logging an error, and asks for nothing more.
TEST(LoaderThread, AStoppedLoadEndsAtOnce) {
  Loading loading;
  loading.answer(loading.track(1, {{kOggVorbis320, files().service_ogg}}));
  const std::string path = Loading::path_of(1, kOggVorbis320);
  // Not silent: the server refuses every request for an hour, so the open keeps retrying.
  loading.cdn.outage(path, testkit::CdnOutage{.length = 1h});
  auto handles = std::make_shared<LoadHandles>();
  auto [sender, receiver] = OneShot<LoadedTrack>::create();
  std::stop_source stop;
  handles->insert(std::thread(run_loader_thread, track_uri(1), 0u,
                              PlayerTrackLoader(loading.session, {}, loading.local_files, stop.get_token()),
                              std::move(sender), handles));
  // At least two requests show the open is already retrying when the stop arrives.
  ASSERT_TRUE(eventually([&] { return loading.cdn.log(path).size() >= 2; }));
  stop.request_stop();
  // Well before the open's own limit of 10 s.
  EXPECT_TRUE(eventually([&] { return handles->size() == 0; }, 5s));
  handles->join_all();
  const std::size_t asked = loading.cdn.log(path).size();
  // The thread dropped its sender without sending, so the receiver holds an error rather than
  // nothing.
  std::optional<Result<LoadedTrack>> nothing = receiver.try_receive();
  ASSERT_TRUE(nothing);
  ASSERT_FALSE(*nothing);
  EXPECT_EQ(nothing->error().error().text(), "channel closed");
  EXPECT_TRUE(loading.messages(LogLevel::kError).empty());
  const std::vector<std::string> debug = loading.messages(LogLevel::kDebug);
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      "Loading <" + track_uri(1).to_uri() + "> stopped: nobody waits for it"),
            debug.end());
  // Waits past the longest retry delay; at most one request already in flight may still arrive
  // after the stop.
  std::this_thread::sleep_for(AudioFetchParams::get().maximum_retry_delay + 200ms);
  EXPECT_LE(loading.cdn.log(path).size(), asked + 1);
}

// A load whose stop comes before it starts, or while the catalogue answers
// for its item, ends with nothing at its next step: it opens no file, asks
// nothing more, and says once why it ended.
TEST(LoaderThread, AStoppedLoadOpensNoFile) {
  struct Case {
    const char* name;
    bool stopped_before_it_starts;
    std::size_t catalogue_calls;
  };
  const Case cases[] = {
      {"stopped before it starts", true, 0},
      {"stopped while the catalogue answers", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loading loading;
    loading.answer(loading.track(1, {{kOggVorbis320, files().service_ogg}}));
    // Each catalogue answer takes 300 ms, which leaves time to stop the load while the answer is
    // pending.
    loading.api->set_delay(300ms);
    auto handles = std::make_shared<LoadHandles>();
    auto [sender, receiver] = OneShot<LoadedTrack>::create();
    std::stop_source stop;
    // A token stopped before the thread starts ends the load before its first step, so the
    // catalogue is never asked.
    if (c.stopped_before_it_starts) stop.request_stop();
    handles->insert(std::thread(run_loader_thread, track_uri(1), 0u,
                                PlayerTrackLoader(loading.session, {}, loading.local_files, stop.get_token()),
                                std::move(sender), handles));
    if (!c.stopped_before_it_starts) {
      // Stops only once the item's catalogue call has been made.
      ASSERT_TRUE(eventually([&] { return loading.api->calls().size() == 1; }));
      stop.request_stop();
    }
    EXPECT_TRUE(eventually([&] { return handles->size() == 0; }, 5s));
    handles->join_all();
    std::optional<Result<LoadedTrack>> nothing = receiver.try_receive();
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_EQ(loading.api->calls().size(), c.catalogue_calls);
    // Neither case opens a file, so the content server sees no request.
    EXPECT_TRUE(loading.cdn.log().empty());
    EXPECT_TRUE(loading.messages(LogLevel::kError).empty());
    const std::vector<std::string> debug = loading.messages(LogLevel::kDebug);
    // The stop is logged exactly once at debug level, even when it is seen while the catalogue
    // call is still pending.
    EXPECT_EQ(std::count(debug.begin(), debug.end(),
                         "Loading <" + track_uri(1).to_uri() + "> stopped: nobody waits for it"),
              1);
  }
}

TEST(LoaderThread, HandsOverTheTrackOrNothing) {
  Loading loading;
  loading.answer(loading.track(1, {{kMp3_320, files().gains_mp3}}));
  auto handles = std::make_shared<LoadHandles>();
  std::vector<OneShot<LoadedTrack>::Receiver> receivers;
  // Both loads run at the same time on their own threads and share one LoadHandles.
  for (std::uint64_t n : {1, 9}) {  // 9 is not in the catalogue
    auto [sender, receiver] = OneShot<LoadedTrack>::create();
    receivers.push_back(std::move(receiver));
    handles->insert(std::thread(run_loader_thread, track_uri(n), 0u,
                                PlayerTrackLoader(loading.session, {}, loading.local_files), std::move(sender),
                                handles));
  }
  std::optional<Result<LoadedTrack>> loaded;
  std::optional<Result<LoadedTrack>> failed;
  // Polls both receivers until each has an outcome, keeping the first one it sees for each,
  // because the two threads may finish in either order.
  ASSERT_TRUE(eventually([&] {
    if (!loaded) loaded = receivers[0].try_receive();
    if (!failed) failed = receivers[1].try_receive();
    return loaded && failed;
  }));
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->audio_item->id, track_uri(1));
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().error().text(), "channel closed");
  // Each thread takes itself out, or is let go as it is inserted.
  handles->join_all();
  EXPECT_EQ(handles->size(), 0u);
}

}  // namespace
}  // namespace qs
