// A session replaced during play, end to end: the engine's thread and
// dispatcher, the library's session life and playback, over fake sessions and
// fake players. The host's stream handle must go on receiving audio, from the
// position it had reached, and nothing from before the reconnection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/library_state.h"
#include "engine/base/stream_registry.h"
#include "engine/engine.h"
#include "engine/lifecycle/stored_credentials.h"
#include "engine/stream/player_events.h"
#include "engine/testkit/fake_player.h"
#include "engine/testkit/fake_session_service.h"
#include "engine/testkit/feed_reads.h"
#include "engine/testkit/log_file.h"
#include "engine/testkit/scripted_work.h"
#include "testkit/eventually.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testkit::FakePlayer;
using testkit::FakeSession;
using testkit::eventually;
using testkit::narrowed_ramp;
using testkit::player_event;
using testkit::read_samples;
using Kind = testkit::EventKind;
using Lines = std::vector<std::string>;

const std::string kTrack = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
constexpr std::size_t kPacket = 4096;
// The host reads one second before the session goes: 44100 frames.
constexpr std::uint64_t kReadBefore = 88200;

std::shared_ptr<FakeSession> premium_session() {
  auto session = std::make_shared<FakeSession>();
  session->set_user("ann", "SE", {9, 9});
  session->set_user_attribute("type", "premium");
  return session;
}

// Waits of a twentieth, but 2 s for a connection and the reply, so that a
// loaded sanitizer run does not take an answer for none.
EngineTimings resume_timings() {
  EngineTimings timings = EngineTimings::scaled(0.05);
  timings.connect_limit = 2s;
  timings.reply_limit = 10s;
  return timings;
}

// An engine with the library's session life and playback, its own stored
// credentials and scripted queries, logged in and playing `kTrack` from 0.
struct PlayingEngine {
  PlayingEngine()
      : engine(Services{sessions, nullptr, testkit::FakePlayers::factory(players), nullptr, nullptr, {}},
               resume_timings(),
               EngineOptions{[this](EngineContext& context) {
                 return EngineWork{
                     make_session_lifecycle(context, SessionLifecycleParts{&credentials, nullptr, start_system_thread}),
                     std::make_unique<testkit::ScriptedQueryWork>(), make_playback_work(context)};
               }}) {
    const std::filesystem::path cache =
        std::filesystem::path(testing::TempDir()) / ("qs-resume-cache-" + std::to_string(getpid()));
    (void)store_cache_directory(cache);
    EXPECT_TRUE(credentials.set_from_json(R"({"username":"ann","auth_type":1,"auth_data":"AQID"})"));
    sessions->prepare(first_session);
    sessions->prepare(premium_session());
    engine.post(LoginCommand{});
    EXPECT_EQ(search().size(), 1u);  // after the Login
    first_player().script_events(kTrack, {player_event(Kind::kPlaying, kTrack, 0)});
    std::shared_ptr<PcmFeed> feed = engine.round_trip<std::shared_ptr<PcmFeed>>(
        [](ReplySlot<std::shared_ptr<PcmFeed>> reply) { return OpenCommand{kTrack, 0, std::move(reply)}; });
    EXPECT_NE(feed, nullptr);
    handle = registry.register_with_pruning(std::move(feed));
  }

  ~PlayingEngine() {
    if (std::shared_ptr<PcmFeed> feed = registry.look_up(handle)) feed->stop = true;
  }

  std::vector<TrackRecord> search() {
    return engine.round_trip<std::vector<TrackRecord>>(
        [](ReplySlot<std::vector<TrackRecord>> reply) { return SearchCommand{"x", 5, std::move(reply)}; });
  }
  FakePlayer& first_player() { return *players->players().front(); }
  FakePlayer& last_player() { return *players->players().back(); }
  std::uint32_t position() { return engine.playback().now_playing_snapshot().position_ms; }

  testkit::LogFile log;
  std::atomic<std::uint64_t> counter{0};
  StoredCredentials credentials{counter};
  std::shared_ptr<testkit::FakeSessionService> sessions = std::make_shared<testkit::FakeSessionService>();
  std::shared_ptr<testkit::FakePlayers> players = std::make_shared<testkit::FakePlayers>();
  std::shared_ptr<FakeSession> first_session = premium_session();
  StreamRegistry registry;
  std::uint64_t handle = 0;
  Engine engine;
};

struct LostSessionCase {
  const char* name;
  bool ended;          // else silent for the whole limit
  bool paused;         // the player had reported a pause before the session went
  std::int64_t seekrel;  // the command that finds the session gone; 0: a query
  std::uint32_t resumed_at;
  Lines log;
};

const LostSessionCase kLostSessionCases[] = {
    {"playing, ended session, a query", true, false, 0, 1000,
     {"[spotify] session ended by brackmoor \xE2\x80\x94 reconnecting\xE2\x80\xA6", "[spotify] connected",
      "[spotify] resuming " + kTrack + " at 1 s"}},
    {"paused, silent session, a query", false, true, 0, 1000,
     {"[spotify] no sign of life from the access point for 100 s \xE2\x80\x94 reconnecting\xE2\x80\xA6",
      "[spotify] connected", "[spotify] resuming " + kTrack + " at 1 s"}},
    {"playing, silent session, a relative seek", false, false, 10000, 11000,
     {"[spotify] no sign of life from the access point for 100 s \xE2\x80\x94 reconnecting\xE2\x80\xA6",
      "[spotify] connected", "[spotify] resuming " + kTrack + " at 11 s"}},
};

TEST(SessionResume, TheSameHandleGoesOnFromWhereItWas) {
  for (const LostSessionCase& c : kLostSessionCases) {
    SCOPED_TRACE(c.name);
    PlayingEngine e;
    if (c.paused) {
      e.first_player().send_event(player_event(Kind::kPaused, kTrack, 0));
      ASSERT_TRUE(eventually([&] { return e.engine.state().now_playing().state == "paused"; }));
    }
    // The player runs ahead of the host and waits in the sink at the fill
    // limit, the rest of a packet in hand, as a decoding player does.
    const std::uint64_t written = kReadBefore + PcmFeed::kOpenFillLimit + 2 * kPacket;
    e.first_player().write_ramp(0, written, kPacket);
    ASSERT_EQ(read_samples(*e.registry.look_up(e.handle), kReadBefore), narrowed_ramp(0, kReadBefore));
    ASSERT_TRUE(eventually([&] { return e.registry.look_up(e.handle)->buffered() >= PcmFeed::kOpenFillLimit; }));
    ASSERT_EQ(e.first_player().pending(), 1u);
    ASSERT_EQ(e.position(), 1000u);
    e.log.clear();

    if (c.ended) {
      e.first_session->set_invalid(true);
    } else {
      e.first_session->set_ms_since_last_ping(100000);
    }
    if (c.seekrel != 0) e.engine.post(ControlCommand{ControlAction::kSeekRelative, c.seekrel});
    EXPECT_EQ(e.search().size(), 1u);

    EXPECT_EQ(e.log.lines(), c.log);
    ASSERT_EQ(e.players->players_made(), 2);
    // The old player is let go, and what it still held never reaches the host.
    ASSERT_EQ(e.players->await_released(1, 5s), 1);
    FakePlayer& player = e.last_player();
    EXPECT_EQ(player.session(), e.sessions->created().back());
    const std::string load =
        "load " + kTrack + (c.paused ? " pause " : " play ") + std::to_string(c.resumed_at);
    player.drain();
    EXPECT_THAT(player.commands(), ElementsAre(load));  // no seek after the resumption
    EXPECT_EQ(e.position(), c.resumed_at);

    // The new player reports where it is, then plays on into the same handle.
    player.send_event(player_event(c.paused ? Kind::kPaused : Kind::kPlaying, kTrack, c.resumed_at));
    ASSERT_TRUE(eventually([&] { return !e.engine.state().held_position_ms().has_value(); }));
    const std::uint64_t first = 300000;  // the ramp's phase differs from the old player's
    player.write_ramp(first, 4410 * 2, kPacket);
    EXPECT_EQ(read_samples(*e.registry.look_up(e.handle), 4410 * 2), narrowed_ramp(first, 4410 * 2));
    EXPECT_EQ(e.position(), c.resumed_at + 100);
    EXPECT_EQ(e.registry.look_up(e.handle)->state(), "ok");
    EXPECT_EQ(e.engine.state().now_playing().uri, kTrack);
  }
}

// The old player's sink took the feed before the session went and pushes its
// last packet only after the resumption has emptied the queue: that packet is
// from before the reconnection and must not be heard after it.
TEST(SessionResume, APacketTheOldPlayerPushesAfterTheResumptionIsNotHeard) {
  PlayingEngine e;
  const std::shared_ptr<PcmFeed> feed = e.registry.look_up(e.handle);
  const std::uint64_t old_generation = e.engine.state().generation();
  e.first_player().write_ramp(0, kReadBefore, kPacket);
  ASSERT_EQ(read_samples(*e.registry.look_up(e.handle), kReadBefore), narrowed_ramp(0, kReadBefore));

  e.first_session->set_invalid(true);
  EXPECT_EQ(e.search().size(), 1u);
  ASSERT_EQ(e.players->await_released(1, 5s), 1);
  FakePlayer& player = e.last_player();
  player.drain();
  ASSERT_EQ(player.commands(), Lines{"load " + kTrack + " play 1000"});
  feed->push(narrowed_ramp(kReadBefore, kPacket), old_generation);

  player.send_event(player_event(Kind::kPlaying, kTrack, 1000));
  ASSERT_TRUE(eventually([&] { return !e.engine.state().held_position_ms().has_value(); }));
  const std::uint64_t first = 300000;
  player.write_ramp(first, 4410 * 2, kPacket);
  EXPECT_EQ(read_samples(*e.registry.look_up(e.handle), 4410 * 2), narrowed_ramp(first, 4410 * 2));
  EXPECT_EQ(e.position(), 1100u);
}

// Reports of the old player keep arriving while a new session resumes the
// stream: however they interleave with the resumption, none confirms it, so
// the position stays held for the new player's own report.
TEST(SessionResume, ReportsOfTheOldPlayerNeverConfirmTheResumption) {
  PlayingEngine e;
  e.first_player().send_event(player_event(Kind::kPlaying, kTrack, 0));
  ASSERT_TRUE(eventually([&] { return e.engine.state().now_playing().state == "playing"; }));
  int confirmed_early = 0;
  for (int round = 0; round < 100; ++round) {
    PlayerEvent report = player_event(Kind::kPositionUpdate, kTrack, 1500);
    std::get<player_events::PositionUpdate>(report).generation = e.engine.state().generation();
    e.sessions->prepare(premium_session());
    e.sessions->created().back()->set_invalid(true);
    std::atomic<bool> resuming{true};
    std::thread reporter([&] {
      for (int sent = 0; sent < 1000000 && resuming.load(); ++sent) handle_player_event(report, e.engine.state());
    });
    EXPECT_EQ(e.search().size(), 1u);
    resuming.store(false);
    reporter.join();
    ASSERT_EQ(e.players->players_made(), round + 2);
    if (!e.engine.state().held_position_ms().has_value()) ++confirmed_early;

    e.last_player().send_event(player_event(Kind::kPlaying, kTrack, 0));
    ASSERT_TRUE(eventually([&] { return !e.engine.state().held_position_ms().has_value(); }));
  }
  EXPECT_EQ(confirmed_early, 0);
}

}  // namespace
}  // namespace qs
