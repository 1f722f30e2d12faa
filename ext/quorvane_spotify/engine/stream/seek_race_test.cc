// Relative seeks against a player that decodes ahead of the host: the audio
// heard after each seek is the track's own from the target on, frame by frame,
// nothing from before the seek gets through, and the position follows the
// audio. The "track" is the ramp the fake player writes, so every frame tells
// where it came from.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/stream/player_events.h"
#include "engine/testkit/playback_harness.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testkit::EventKind;
using testkit::PlaybackHarness;
using testkit::player_event;
using testkit::ramp_sample;
using Clock = std::chrono::steady_clock;

const std::string kRacedTrack = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
constexpr std::uint64_t kRate = 44100;
constexpr std::size_t kPacket = 2048;  // samples: 1024 frames, as the decoder hands them

std::uint64_t frame_at(std::uint32_t ms) { return ms * kRate / 1000; }
std::uint32_t ms_at(std::uint64_t frame) { return static_cast<std::uint32_t>(frame * 1000 / kRate); }

// The frame of the ramp a delivered frame is, or -1 when it is no frame of it
// (the ramp repeats every 2001 samples, so this is the frame modulo that).
bool is_frame(const float* frame, std::uint64_t expected) {
  return frame[0] == static_cast<float>(ramp_sample(2 * expected)) &&
         frame[1] == static_cast<float>(ramp_sample(2 * expected + 1));
}

struct Heard {
  std::vector<float> samples;
  bool ended = false;
};

// Reads up to `frames` frames as the host does, in at most `polls` tries.
Heard read_frames(PcmFeed& feed, std::uint64_t frames, int polls = 20000) {
  Heard heard;
  std::vector<float> buffer(2 * 1024);
  for (int poll = 0; poll < polls && heard.samples.size() < 2 * frames; ++poll) {
    const std::size_t want = std::min<std::size_t>(buffer.size(), 2 * frames - heard.samples.size());
    const std::int64_t got = feed.read(buffer.data(), want);
    if (got < 0) {
      heard.ended = true;
      break;
    }
    if (got == 0) std::this_thread::sleep_for(200us);
    heard.samples.insert(heard.samples.end(), buffer.begin(), buffer.begin() + 2 * got);
  }
  return heard;
}

struct Opened : PlaybackHarness {
  Opened() {
    log_in();
    feed = open(kRacedTrack, 0);
  }
  std::shared_ptr<PcmFeed> feed;
};

// The player took a seek while it was 2 s ahead of the host and, before the
// seek reached it, reported its decoding position, near the target: that
// report is not the seek's confirmation, and what it decoded before the seek
// is never heard.
TEST(SeekRace, AReportFromBeforeTheSeekDoesNotConfirmIt) {
  Opened h;
  h.player().write_ramp(0, 2 * frame_at(1000), kPacket);
  ASSERT_EQ(read_frames(*h.feed, frame_at(1000)).samples.size(), 2 * frame_at(1000));
  // Decoded ahead up to the fill limit, and more waiting for room.
  h.player().write_ramp(2 * frame_at(1000), 2 * frame_at(2500), kPacket);
  h.player().send_event(player_event(EventKind::kPositionUpdate, kRacedTrack, 3500));
  h.player().write_ramp(2 * frame_at(3500), 2 * frame_at(500), kPacket);
  h.control(ControlAction::kSeekRelative, 4000);  // to 5000
  h.player().send_event(player_event(EventKind::kSeeked, kRacedTrack, 5000));
  h.player().write_ramp(2 * frame_at(5000), 2 * frame_at(1000), kPacket);

  const Heard heard = read_frames(*h.feed, frame_at(1000));
  ASSERT_EQ(heard.samples.size(), 2 * frame_at(1000));
  for (std::uint64_t frame = 0; frame < frame_at(1000); ++frame) {
    ASSERT_TRUE(is_frame(&heard.samples[2 * frame], frame_at(5000) + frame)) << "frame " << frame;
  }
  EXPECT_EQ(h.playback->now_playing_snapshot().position_ms, 6000u);
}

// The player pushed the audio from the target before its confirmation was
// handled, and the host read meanwhile: that audio is kept, not thrown away.
TEST(SeekRace, AudioFromTheTargetIsKeptWhileTheConfirmationIsOnItsWay) {
  Opened h;
  h.player().write_ramp(0, 2 * frame_at(1000), kPacket);
  ASSERT_EQ(read_frames(*h.feed, frame_at(1000)).samples.size(), 2 * frame_at(1000));
  h.control(ControlAction::kSeekRelative, 8000);  // to 9000
  h.player().write_ramp(2 * frame_at(9000), 2 * frame_at(1000), kPacket);
  h.player().drain();
  float frame[2];
  EXPECT_EQ(h.feed->read(frame, 2), 0);
  const std::uint64_t seek = h.state.generation();
  PlayerEvent seeked = player_event(EventKind::kSeeked, kRacedTrack, 9000);
  std::get<player_events::Seeked>(seeked).generation = seek;
  handle_player_event(seeked, h.state);

  const Heard heard = read_frames(*h.feed, frame_at(1000));
  ASSERT_EQ(heard.samples.size(), 2 * frame_at(1000));
  EXPECT_TRUE(is_frame(&heard.samples[0], frame_at(9000)));
  EXPECT_TRUE(is_frame(&heard.samples[heard.samples.size() - 2], frame_at(9000) + frame_at(1000) - 1));
  EXPECT_EQ(h.playback->now_playing_snapshot().position_ms, 10000u);
}

// Reports the player sent before a seek keep arriving while the engine takes
// the seek: however they interleave with its steps, none confirms it, so the
// target stays held for the player's own confirmation (and a second seek
// would start from it).
TEST(SeekRace, ReportsArrivingWhileTheSeekIsTakenNeverConfirmIt) {
  Opened h;
  h.player().write_ramp(0, 2 * frame_at(1000), kPacket);
  ASSERT_EQ(read_frames(*h.feed, frame_at(1000)).samples.size(), 2 * frame_at(1000));
  int confirmed_early = 0;
  for (int seek = 0; seek < 300; ++seek) {
    PlayerEvent report = player_event(EventKind::kPositionUpdate, kRacedTrack, 1500);
    std::get<player_events::PositionUpdate>(report).generation = h.state.generation();
    std::atomic<bool> seeking{true};
    std::thread reporter([&] {
      for (int sent = 0; sent < 1000000 && seeking.load(); ++sent) handle_player_event(report, h.state);
    });
    const std::uint32_t target = seek % 2 == 0 ? 5000 : 1000;
    h.control(ControlAction::kSeekRelative, seek % 2 == 0 ? 4000 : -4000);
    seeking.store(false);
    reporter.join();
    if (h.state.held_position_ms() != target) ++confirmed_early;

    PlayerEvent seeked = player_event(EventKind::kSeeked, kRacedTrack, target);
    std::get<player_events::Seeked>(seeked).generation = h.state.generation();
    handle_player_event(seeked, h.state);
  }
  EXPECT_EQ(confirmed_early, 0);
}

struct SeekRun {
  std::int64_t offset_ms;
  bool late;  // the host reads 0.3 s after the seek rather than at once
};

// 200 seeks by ±4 s and ±8 s, read at once and read late, each with the
// player ahead by up to the fill limit and reporting its decoding position.
TEST(SeekRace, TwoHundredRelativeSeeksLandOnTheTargetWithThePositionOnTheAudio) {
  const SeekRun runs[] = {{4000, false}, {-4000, false}, {8000, false}, {-8000, false},
                          {4000, true},  {-4000, true},  {8000, true},  {-8000, true}};
  Opened h;
  std::uint64_t decoded = 0;  // frames the player has decoded from its position
  auto decode = [&](std::uint64_t frames) {
    h.player().write_ramp(2 * decoded, 2 * frames, kPacket);
    decoded += frames;
  };
  decode(frame_at(3000));
  ASSERT_EQ(read_frames(*h.feed, frame_at(500)).samples.size(), 2 * frame_at(500));
  std::uint32_t position = 500;  // where the audio read last stands
  int wrong_start = 0, earlier_audio = 0, position_off = 0;
  for (int seek = 0; seek < 200; ++seek) {
    const SeekRun& run = runs[seek % 8];
    // Far enough from the start that every seek lands where it was aimed.
    const std::int64_t offset = position < 9000 ? std::abs(run.offset_ms) : run.offset_ms;
    const std::uint32_t target = static_cast<std::uint32_t>(position + offset);
    // Ahead past the fill limit: the player waits in the sink until the seek
    // empties the feed, then reports where it was and decodes a little more.
    decode(frame_at(1000));
    h.player().send_event(player_event(EventKind::kPositionUpdate, kRacedTrack, ms_at(decoded)));
    decode(frame_at(300));
    h.control(ControlAction::kSeekRelative, offset);
    decoded = frame_at(target);
    h.player().send_event(player_event(EventKind::kSeeked, kRacedTrack, target));
    decode(frame_at(1500));
    if (run.late) std::this_thread::sleep_for(300ms);

    const Heard heard = read_frames(*h.feed, frame_at(400));
    ASSERT_EQ(heard.samples.size(), 2 * frame_at(400)) << "seek " << seek;
    if (!is_frame(&heard.samples[0], frame_at(target))) ++wrong_start;
    for (std::size_t frame = 0; frame < frame_at(400); ++frame) {
      if (!is_frame(&heard.samples[2 * frame], frame_at(target) + frame)) {
        ++earlier_audio;
        break;
      }
    }
    position = target + 400;
    const std::uint32_t reported = h.playback->now_playing_snapshot().position_ms;
    if (reported + 60 <= position || reported >= position + 60) ++position_off;
  }
  EXPECT_EQ(wrong_start, 0);
  EXPECT_EQ(earlier_audio, 0);
  EXPECT_EQ(position_off, 0);
}

// The engine itself over the library's playback and fake players, so that a
// relative seek goes through its post, its hold on the reads and its command.
// The engine stays on a query for as long as the test keeps its answers held.
struct EngineOverPlayback {
  explicit EngineOverPlayback(EngineTimings timings)
      : engine(services(), timings, EngineOptions{testkit::work_with_library_playback(work)}) {}
  // A player waiting in the sink must end before the engine's thread can.
  ~EngineOverPlayback() {
    if (std::shared_ptr<PcmFeed> feed = engine.state().current_stream()) feed->stop.store(true);
  }
  Services services() {
    Services made;
    made.player = testkit::FakePlayers::factory(players);
    return made;
  }
  std::shared_ptr<PcmFeed> open(const std::string& uri) {
    return engine.round_trip<std::shared_ptr<PcmFeed>>(
        [&](ReplySlot<std::shared_ptr<PcmFeed>> reply) { return OpenCommand{uri, 0, std::move(reply)}; });
  }
  // Answers once every command posted before it has run.
  void await_commands_run() {
    engine.round_trip<std::vector<NamedRecord>>(
        [](ReplySlot<std::vector<NamedRecord>> reply) { return PlaylistsCommand{1, std::move(reply)}; });
  }
  testkit::FakePlayer& player() { return *players->players().back(); }
  std::vector<std::string> player_seeks() {
    player().drain();
    std::vector<std::string> seeks;
    for (const std::string& command : player().commands()) {
      if (command.starts_with("seek ")) seeks.push_back(command);
    }
    return seeks;
  }

  testkit::LogFile log;
  std::shared_ptr<testkit::FakePlayers> players = std::make_shared<testkit::FakePlayers>();
  testkit::ScriptedWork work;
  Engine engine;
};

// Relative seeks that the engine gets to only after their holds on the reads
// ran out, the host reading on meanwhile: each counts from the audio heard
// when it was asked for (or from the target of the one before it), never from
// what the host read once its hold had run out. The host has heard 3 s when
// it asks; the engine is kept on a query until the test lets it go, so the
// order is the test's, however late the engine's thread runs.
TEST(SeekRace, ASeekTakenAfterItsHoldRanOutCountsFromTheAudioHeardWhenItWasAskedFor) {
  struct LateSeekCase {
    const char* name;
    std::chrono::milliseconds read_hold;
    std::vector<std::int64_t> offsets_ms;  // posted one after another
    std::uint32_t read_on_ms;              // what the host reads before the engine gets to them
    std::vector<std::string> player_seeks;
    std::uint32_t position_ms;             // reported until the player confirms
  };
  const LateSeekCase cases[] = {
      {"ahead, taken within its hold", 1h, {4000}, 0, {"seek 7000"}, 7000},
      {"ahead, taken after its hold ran out", 1ms, {4000}, 500, {"seek 7000"}, 7000},
      {"back, taken after its hold ran out", 1ms, {-2000}, 1500, {"seek 1000"}, 1000},
      {"two, taken after their holds ran out", 1ms, {4000, -2000}, 500, {"seek 7000", "seek 5000"}, 5000},
  };
  for (const LateSeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    EngineTimings timings;
    timings.seek_read_hold = c.read_hold;
    EngineOverPlayback h(timings);
    const std::shared_ptr<PcmFeed> feed = h.open(kRacedTrack);
    ASSERT_NE(feed, nullptr);
    // 3 s heard, and the fill limit's 2 s decoded ahead.
    h.player().write_ramp(0, 2 * frame_at(5000), kPacket);
    ASSERT_EQ(read_frames(*feed, frame_at(3000)).samples.size(), 2 * frame_at(3000));

    h.work.queries->hold_answers();
    auto [busy, busy_wait] = make_reply<std::vector<NamedRecord>>();
    h.engine.post(PlaylistsCommand{1, std::move(busy)});
    for (const std::int64_t offset : c.offsets_ms) h.engine.post_control(ControlAction::kSeekRelative, offset);
    if (c.read_on_ms > 0) {
      const Heard heard = read_frames(*feed, frame_at(c.read_on_ms));
      ASSERT_EQ(heard.samples.size(), 2 * frame_at(c.read_on_ms));
      EXPECT_TRUE(is_frame(&heard.samples[0], frame_at(3000)));
    }
    h.work.queries->release_answers();
    h.await_commands_run();
    EXPECT_EQ(busy_wait.wait(Clock::now(), 10ms, 10s).size(), 1u);

    EXPECT_EQ(h.player_seeks(), c.player_seeks);
    EXPECT_EQ(h.engine.playback().now_playing_snapshot().position_ms, c.position_ms);
  }
}

}  // namespace
}  // namespace qs
