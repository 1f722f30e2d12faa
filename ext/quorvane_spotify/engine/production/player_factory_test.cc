#include "engine/production/player_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio_fixtures.h"
#include "engine/base/log.h"
#include "engine/base/state_words.h"
#include "engine/engine_state.h"
#include "engine/engine_timings.h"
#include "engine/production/testkit/layer_world.h"
#include "engine/stream/engine_sink.h"
#include "engine/stream/full_volume.h"
#include "engine/stream/player_events.h"
#include "engine/stream/sink_target.h"
#include "extended_metadata.pb.h"
#include "metadata.pb.h"
#include "metadata/audio_file.h"
#include "playback/fetch/fetch_params.h"
#include "playback/player/player_handle.h"
#include "playback/player/testkit/scripted_decoder.h"
#include "playback/player/testkit/scripted_loads.h"
#include "storage_resolve.pb.h"
#include "testkit/fake_cdn.h"
#include "testkit/fake_spclient.h"
#include "testkit/log_capture.h"
#include "testkit/metadata_messages.h"
#include "testkit/ogg_fixtures.h"
#include "testkit/session_fixture.h"
#include "wav_writer.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
namespace audio = qa::testing;
namespace fs = std::filesystem;

// Long enough that the file outgrows the first request: the rest is then
// downloaded at the content server's pace, with the temporary file in view.
constexpr int kSeconds = 60;
constexpr int kRate = 44100;
// 100 samples a period: 882 zero crossings a second on each channel.
constexpr double kToneHz = 441.0;
constexpr double kToneLevel = 0.5;
// Track gain -6 dB and peak 0.5 in the header: the normalisation scales by
// 10^(-6/20), and at -12 dBFS the limiter stays idle.
constexpr std::array<float, 4> kHeaderGains = {-6.0f, 0.5f, -6.0f, 0.5f};
constexpr std::string_view kMetadataPath = "/extended-metadata/v0/extended-metadata";
const std::string kFileIdBytes(20, '\x5a');

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A tone in both channels, as the service delivers it: Ogg Vorbis behind the
// 167-byte header. Made once for the program.
const std::string& service_ogg() {
  static const std::string* made = [] {
    audio::TemporaryFolder folder;
    const std::string wav = folder.file("tone.wav");
    const std::string ogg = folder.file("tone.ogg");
    const auto tone = [](std::int64_t frame, int) {
      return static_cast<float>(kToneLevel * std::sin(2.0 * std::numbers::pi * kToneHz * frame / kRate));
    };
    EXPECT_TRUE(audio::write_wav(wav, {}, audio::make_signal(kSeconds * kRate, 2, tone)));
    EXPECT_TRUE(audio::encode(wav, ogg, {"-c:a", "libvorbis", "-q:a", "6"}));
    const std::string raw = read_file(ogg);
    const auto wrapped = testkit::wrap_service_ogg(std::vector<std::uint8_t>(raw.begin(), raw.end()), kHeaderGains);
    return new std::string(wrapped.begin(), wrapped.end());
  }();
  return *made;
}

// The session's temporary files of downloaded audio: ".tmp" and 6 characters.
std::vector<std::string> temporary_audio_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp") && name.size() == 10) names.push_back(name);
  }
  return names;
}

// A connected session of the layers whose catalogue holds one track with
// one Ogg file on the content server, and the engine's side of a player: its
// state, the feed of an opened stream and the sink target pointing at it.
struct PlayerWorld {
  PlayerWorld() : world("premium", config(), engine_cache()) {
    const Result<void> connected = world.run(world.session->connect(testkit::test_credentials()));
    EXPECT_TRUE(connected) << connected.error().text();

    meta::Track message = testkit::minimal_track(1);
    message.set_name("Tone");
    message.set_duration(kSeconds * 1000);
    auto* file = message.add_file();
    file->set_file_id(kFileIdBytes);
    file->set_format(audio_file_format_wire_value(AudioFileFormat::kOggVorbis320));
    meta::MetadataBatchAnswer answer;
    answer.add_extended_metadata()->add_extension_data()->mutable_data()->set_value(message.SerializeAsString());
    testkit::spclient_route(world.service, "POST", std::string(kMetadataPath),
                            testkit::answer_bytes(answer.SerializeAsString()));

    storage::StorageResolveAnswer storage;
    storage.set_result(0);
    storage.add_download_urls(cdn.add_file("/audio/tone", service_ogg()));
    testkit::spclient_route(world.service, "GET", storage_path(), testkit::answer_bytes(storage.SerializeAsString()));

    feed->set_format(2, kRate);
    feed->fill_limit.store(PcmFeed::kOpenFillLimit);
    feed->set_state(kStreamOk);
    target->set_feed(feed);
    state.set_current_stream(feed);
  }

  SessionConfig config() const {
    SessionConfig made = SessionConfig::default_config();
    made.temp_dir = temporary.path();
    return made;
  }
  // As the engine makes it: no audio folder, so nothing is read from it.
  std::shared_ptr<Cache> engine_cache() const {
    Result<Cache> cache = Cache::create(std::nullopt, cache_folder.path(), std::nullopt, std::nullopt);
    EXPECT_TRUE(cache);
    return std::make_shared<Cache>(std::move(*cache));
  }
  std::string storage_path() const { return "/storage-resolve/files/audio/interactive/" + file_id.to_base16(); }

  std::unique_ptr<PlayerHandle> create_player() {
    return world.services.player(PlayerConfig(), world.session, std::make_unique<FullVolume>(),
                                 [target = target] { return std::make_unique<EngineSink>(target); });
  }
  void now_playing(const SpotifyUri& item) {
    state.with_now_playing([&](NowPlayingRecord& now) {
      now.uri = item.to_uri();
      now.state = kNowPlayingLoading;
      now.duration_ms = kSeconds * 1000;
    });
  }

  // Reads the feed as the host does and hands the player's events to the
  // engine's handler, until `done` holds or 30 s have passed; false then.
  bool pump(PlayerEventChannel::Receiver& events, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::array<float, 4096> chunk;
    while (std::chrono::steady_clock::now() < deadline) {
      bool idle = true;
      while (std::optional<PlayerEvent> event = events.try_receive()) {
        handle_player_event(*event, state);
        seen.push_back(std::move(*event));
        idle = false;
      }
      const std::int64_t frames = feed->read(chunk.data(), chunk.size());
      if (frames > 0) {
        received.insert(received.end(), chunk.begin(), chunk.begin() + frames * 2);
        idle = false;
      }
      drained = frames < 0;
      if (done()) return true;
      if (idle) std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  bool saw_end_of(const SpotifyUri& item) const {
    return std::any_of(seen.begin(), seen.end(), [&](const PlayerEvent& event) {
      const auto* ended = std::get_if<player_events::EndOfTrack>(&event);
      return ended != nullptr && ended->track_id == item;
    });
  }

  quorvane::testing::TemporaryFolder temporary;
  quorvane::testing::TemporaryFolder cache_folder;
  testkit::FakeCdn cdn;
  testkit::LayerWorld world;
  const FileId file_id = FileId::from_raw(kFileIdBytes);
  const SpotifyUri track = *SpotifyUri::from_gid(SpotifyUriKind::kTrack, testkit::gid(1));
  EngineState state;
  const EngineTimings timings{};
  std::shared_ptr<PcmFeed> feed = PcmFeed::create();
  std::shared_ptr<SinkTarget> target = std::make_shared<SinkTarget>();
  // What the host read and the events the engine was handed, in order.
  std::vector<float> received;
  std::vector<PlayerEvent> seen;
  bool drained = false;  // the feed answered -1: ended and empty
};

// Peak and zero crossings of channel 0 in the frames [first, first + count).
struct ToneCheck {
  double peak = 0.0;
  int crossings = 0;
};
ToneCheck check_tone(const std::vector<float>& samples, std::size_t first, std::size_t count) {
  ToneCheck check;
  for (std::size_t frame = first; frame < first + count; ++frame) {
    const float sample = samples[frame * 2];
    check.peak = std::max(check.peak, static_cast<double>(std::abs(sample)));
    if (frame > first && (samples[(frame - 1) * 2] < 0.0f) != (sample < 0.0f)) ++check.crossings;
  }
  return check;
}

TEST(PlayerOverLayers, PlaysAServiceTrackIntoTheEnginesFeed) {
  PlayerWorld w;
  w.now_playing(w.track);
  std::unique_ptr<PlayerHandle> player = w.create_player();
  PlayerEventChannel::Receiver events = player->event_channel();
  // Slow enough that the download is seen: the file streams into the
  // session's temporary folder, and nothing goes to the cache.
  w.cdn.set_default("/audio/tone", testkit::CdnScript{.bytes_per_second = 40000});
  ASSERT_GT(service_ogg().size(), 2 * AudioFetchParams::get().minimum_request_size);
  player->load(w.track, true, 0, 1);
  EXPECT_TRUE(testkit::eventually([&] { return temporary_audio_files(w.temporary.path()).size() == 1; }));

  // The player fills the feed to its bound and waits there.
  ASSERT_TRUE(testkit::eventually([&] { return w.feed->buffered() >= PcmFeed::kOpenFillLimit; }, 30s));
  EXPECT_TRUE(fs::is_empty(w.cache_folder.path()));
  ASSERT_TRUE(w.pump(events, [&] { return w.state.now_playing().state == kNowPlayingPlaying; }));

  // To the end: the reader drains what is queued, then sees the end.
  ASSERT_TRUE(w.pump(events, [&] { return w.drained; }));
  EXPECT_TRUE(w.saw_end_of(w.track));
  EXPECT_EQ(w.state.now_playing().state, kNowPlayingFinished);
  EXPECT_EQ(w.feed->state(), kStreamFinished);

  // Every second of the tone, at 10^(-6/20) of its level.
  const std::size_t frames = w.received.size() / 2;
  EXPECT_NEAR(static_cast<double>(frames), kSeconds * kRate, 4096.0);
  for (int second = 0; second + 1 < kSeconds; ++second) {
    SCOPED_TRACE(second);
    const ToneCheck tone = check_tone(w.received, static_cast<std::size_t>(second) * kRate + 2048, kRate - 4096);
    EXPECT_NEAR(tone.peak, kToneLevel * std::pow(10.0, -6.0 / 20.0), 0.02);
    EXPECT_NEAR(tone.crossings, 2.0 * kToneHz * (kRate - 4096) / kRate, 4.0);
  }

  // One storage resolve for the file, by its 40 lowercase hex digits; the
  // bytes from the content server.
  EXPECT_EQ(w.world.service.requests("GET", w.storage_path()).size(), 1u);
  EXPECT_FALSE(w.cdn.log("/audio/tone").empty());
  player.reset();
  EXPECT_TRUE(testkit::eventually([&] { return temporary_audio_files(w.temporary.path()).empty(); }));
}

TEST(PlayerOverLayers, AContentServerThatStallsMidTrackEndsTheStreamUnavailable) {
  // The first range and the file's end are served, so the track loads and
  // plays; every request for what lies between is accepted and never
  // answered. The host must learn that the track cannot go on, from the
  // reader's time limit, and never see the stream "finished".
  PlayerWorld w;
  const fs::path log_path = w.temporary.path() / "spotify.log";
  set_log_path(log_path);
  w.now_playing(w.track);
  const std::uint64_t size = service_ogg().size();
  const std::uint64_t first = AudioFetchParams::get().minimum_request_size;
  ASSERT_GT(size, 2 * first);
  auto stall = std::make_shared<quorvane::testing::AnswerGate>();
  w.cdn.stall("/audio/tone", testkit::CdnStall{.from = first, .to = size - first, .gate = stall});
  std::unique_ptr<PlayerHandle> player = w.create_player();
  PlayerEventChannel::Receiver events = player->event_channel();
  player->load(w.track, true, 0, 1);

  // Read until the feed reports its end; a generous guard only against a hang.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  std::array<float, 4096> chunk;
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the feed never ended";
    while (std::optional<PlayerEvent> event = events.try_receive()) handle_player_event(*event, w.state);
    const std::int64_t frames = w.feed->read(chunk.data(), chunk.size());
    if (frames < 0) break;
    if (frames > 0) {
      w.received.insert(w.received.end(), chunk.begin(), chunk.begin() + frames * 2);
    } else {
      std::this_thread::sleep_for(2ms);
    }
  }
  const auto ended = std::chrono::steady_clock::now();
  const std::vector<testkit::CdnLogEntry> requests = w.cdn.log("/audio/tone");
  ASSERT_FALSE(requests.empty());
  auto last_served = requests.front().at;
  for (const testkit::CdnLogEntry& entry : requests)
    if (entry.status == 206) last_served = std::max(last_served, entry.at);
  const auto starved = std::chrono::duration_cast<std::chrono::milliseconds>(ended - last_served);
  std::printf("the host learned of the stall %lld ms after the last range served, after %zu frames\n",
              static_cast<long long>(starved.count()), w.received.size() / 2);

  EXPECT_EQ(w.feed->state(), kStreamUnavailable);
  EXPECT_EQ(w.state.now_playing().state, kNowPlayingUnavailable);
  EXPECT_GT(w.received.size(), 0u);  // it failed mid-track, after some audio
  EXPECT_LT(w.received.size() / 2, static_cast<std::size_t>(kSeconds) * kRate / 2);
  EXPECT_LT(starved, 20s);
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const testkit::CdnLogEntry& entry) {
    return entry.range.starts_with("bytes=" + std::to_string(first) + "-");
  })) << "the stall met no request";
  std::ifstream log(log_path);
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  // The reader's limit ran out mid-track, not the load.
  EXPECT_TRUE(line.starts_with("[spotify] track " + w.track.to_uri() + " cannot be played: ")) << line;
  EXPECT_NE(line.find("wait timeout exceeded"), std::string::npos) << line;
  EXPECT_EQ(line.find("unable to load track"), std::string::npos) << line;
  stall->open();
}

TEST(PlayerOverLayers, EventsOfAnotherTrackLeaveTheStateAlone) {
  PlayerWorld w;
  const SpotifyUri opened = *SpotifyUri::from_gid(SpotifyUriKind::kTrack, testkit::gid(2));
  w.now_playing(opened);
  std::unique_ptr<PlayerHandle> player = w.create_player();
  PlayerEventChannel::Receiver events = player->event_channel();
  player->load(w.track, true, 0, 1);
  // Playing, position updates and the end, all of the stale track.
  ASSERT_TRUE(w.pump(events, [&] { return w.saw_end_of(w.track); }));
  const NowPlayingRecord now = w.state.now_playing();
  EXPECT_EQ(now.uri, opened.to_uri());
  EXPECT_EQ(now.state, kNowPlayingLoading);
  EXPECT_EQ(now.position_ms, 0u);
  EXPECT_EQ(w.feed->state(), kStreamOk);
  EXPECT_FALSE(w.feed->ended.load());
  EXPECT_FALSE(w.feed->stop.load());
}

TEST(EngineSinkAsPlayerSink, RefusesARawPacketAndThePlayerPauses) {
  testkit::LogCapture log;
  const SpotifyUri track = *SpotifyUri::from_gid(SpotifyUriKind::kTrack, testkit::gid(3));
  auto loads = testkit::ScriptedLoads::create([&](const testkit::LoadRequest& request) {
    std::vector<testkit::DecoderStep> steps;
    steps.push_back(DecodedPacket{PacketPosition{0, false}, AudioPacket{AudioPacket::Raw{0x4f, 0x67, 0x67, 0x53}}});
    return std::optional(testkit::loaded_track(request.track_id, std::make_unique<testkit::ScriptedDecoder>(steps)));
  });
  auto target = std::make_shared<SinkTarget>();
  std::shared_ptr<PcmFeed> feed = PcmFeed::create();
  target->set_feed(feed);
  PlayerConfig config;
  config.passthrough = true;
  std::vector<std::string> seen;
  {
    PlayerHandle player = PlayerHandle::create(
        config, nullptr, [target] { return std::make_unique<EngineSink>(target); }, std::make_unique<FullVolume>(),
        PlayerSeams{loads->load_fn(), nullptr, nullptr});
    PlayerEventChannel::Receiver events = player.event_channel();
    player.load(track, true, 0);
    ASSERT_TRUE(testkit::eventually([&] {
      while (std::optional<PlayerEvent> event = events.try_receive()) seen.push_back(debug_form(*event));
      return std::any_of(seen.begin(), seen.end(), [](const std::string& form) { return form.starts_with("Paused("); });
    }));
  }
  EXPECT_EQ(feed->buffered(), 0u);
  const std::vector<std::string> lines = log.messages("brackmoor_playback::player");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Audio Sink Error On Write: raw passthrough is not supported"),
            lines.end());
}

}  // namespace
}  // namespace qs
