// The library's playback over a fake player with a thread of its own: Open,
// Control, the relative seek, the player's events and the position they make.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/base/stream_registry.h"
#include "engine/stream/engine_sink.h"
#include "engine/stream/full_volume.h"
#include "engine/stream/player_events.h"
#include "engine/stream/sink_target.h"
#include "engine/testkit/feed_reads.h"
#include "engine/testkit/playback_harness.h"
#include "engine/testkit/run_on_runtime.h"
#include "testkit/eventually.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testkit::FakePlayer;
using testkit::PlaybackHarness;
using testkit::eventually;
using testkit::narrowed_ramp;
using testkit::player_event;
using testkit::read_samples;
using Kind = testkit::EventKind;
using Lines = std::vector<std::string>;

// The track every OpenedHarness opens; the cases compare player commands and now-playing records
// against this exact string.
const std::string kTrack = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
// A second track whose Open must end the first stream, and whose events must leave the first
// track's record alone.
const std::string kOtherTrack = "spotify:track:6rqhFgbbKwnb9MLmUQDhG6";

// Logged in, with `kTrack` opened at `start_ms`.
struct OpenedHarness : PlaybackHarness {
  // A duration of 0 is the default, and relative seeks then go uncapped, as the {7000, 0, 5000,
  // 12000} case expects.
  explicit OpenedHarness(std::uint32_t start_ms = 0, std::uint32_t duration_ms = 0) {
    // Logging in creates the player and the current sink target, so the Open below finds a usable
    // slot.
    log_in();
    feed = open(kTrack, start_ms);
    // Open resets now-playing with no duration, so the duration is written afterwards for the
    // cases that cap seeks at the track's end.
    state.with_now_playing([&](NowPlayingRecord& now) { now.duration_ms = duration_ms; });
  }
  // The commands the player has taken so far, once it has taken all.
  Lines commands() {
    // The player runs on its own thread; draining first makes the command list complete before it
    // is compared.
    player().drain();
    return player().commands();
  }
  std::shared_ptr<PcmFeed> feed;
};

// Both refusals return nullptr before any feed is made, so the stream, the sink target and the
// player stay untouched.
TEST(Open, LoggedOutOrAnUnparsableUriGivesNothing) {
  PlaybackHarness h;
  // A scripted check with nothing stored makes the session check fail; Open logs the failure's
  // text, then returns because the slot has no player.
  h.work.session->script_checks({kNothingStored});
  EXPECT_EQ(h.open(kTrack, 0), nullptr);
  EXPECT_EQ(h.log.lines(), Lines{"[spotify] opening track: not logged in to Spotify"});

  h.log_in();
  h.log.clear();
  // Each of these fails SpotifyUri::from_uri, so Open returns before it ends any stream; unlike a
  // failed session check, that path writes no log line.
  for (const char* uri : {"", "spotify:track:", "spotify:track:x", "https://example.com/"}) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(h.open(uri, 0), nullptr);
  }
  EXPECT_TRUE(h.log.lines().empty());
  EXPECT_EQ(h.state.current_stream(), nullptr);
  // Drained first so that a load sent late by the player's thread would still show up in the empty
  // check.
  h.player().drain();
  EXPECT_TRUE(h.player().commands().empty());
}

// Started at 5000 so that the now-playing position shows start_ms was copied in, not left at zero.
TEST(Open, InstallsAFeedResetsNowPlayingAndLoadsTheTrack) {
  OpenedHarness h(5000);
  ASSERT_NE(h.feed, nullptr);
  EXPECT_EQ(h.feed->format(), (PcmFormat{2, 44100}));
  // PcmFeed::kOpenFillLimit, counted in samples: with two channels at 44100 Hz, 176400 samples are
  // two seconds of audio.
  EXPECT_EQ(h.feed->fill_limit.load(), 176400u);
  EXPECT_EQ(h.feed->state(), "ok");
  EXPECT_EQ(h.state.current_stream(), h.feed);
  // retarget_current_sink has pointed the newest sink target at the new feed, so the player's
  // writes land in it.
  EXPECT_EQ(current_sink_target()->feed(), h.feed);

  const NowPlayingRecord now = h.playback->now_playing_snapshot();
  EXPECT_EQ(now.uri, kTrack);
  // Open resets title, artist and album; fill_now_playing is only asked for and is seen here as a
  // recorded call.
  EXPECT_EQ(now.title + now.artist + now.album, "");
  EXPECT_EQ(now.duration_ms, 0u);
  EXPECT_EQ(now.position_ms, 5000u);
  EXPECT_EQ(now.state, "loading");
  EXPECT_EQ(h.commands(), Lines{"load " + kTrack + " play 5000"});
  EXPECT_EQ(h.work.queries->calls(), Lines{"fill " + kTrack});
}

// The player writes doubles and the sink narrows each one to float; the bit-for-bit compare also
// checks the sign of zero.
TEST(Open, ReadsGiveThePlayersSamplesNarrowedOneByOne) {
  OpenedHarness h;
  h.player().write_ramp(0, 6000, 1000);
  // 6000 samples are 3000 stereo frames.
  const std::vector<float> received = read_samples(*h.feed, 6000);
  const std::vector<float> expected = narrowed_ramp(0, 6000);
  ASSERT_EQ(received.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(received[i]), std::bit_cast<std::uint32_t>(expected[i])) << i;
  }
  // 3000 frames read from 0.
  EXPECT_EQ(h.playback->now_playing_snapshot().position_ms, 3000u * 1000 / 44100);
}

// The player writes more than the fill limit in chunks of 4096 samples and must block in the sink
// until reads make room.
TEST(Open, ThePlayerWaitsAtTheFillLimitAndGoesOnAsTheHostReads) {
  OpenedHarness h;
  // One fill limit plus two chunks, so at least one write cannot fit until the host reads.
  const std::uint64_t total = 176400 + 8192;
  h.player().write_ramp(0, total, 4096);
  ASSERT_TRUE(eventually([&] { return h.feed->buffered() >= 176400; }));
  std::this_thread::sleep_for(60ms);  // three polls: the player still waits
  // One write is still blocked in the sink waiting for room.
  EXPECT_EQ(h.player().pending(), 1u);
  // Only a chunk that passed the limit check before the limit was reached can overshoot, so the
  // overshoot is at most one chunk.
  EXPECT_LE(h.feed->buffered(), 176400u + 4096);

  const std::vector<float> received = read_samples(*h.feed, total);
  // Once reads free space, the blocked write goes through and nothing is left pending.
  EXPECT_TRUE(eventually([&] { return h.player().pending() == 0; }));
  EXPECT_EQ(received, narrowed_ramp(0, total));
}

// A player waiting in the sink for room is let go by whatever stops its feed
// (nothing reads the feed: it would wait for good).
TEST(Open, StoppingTheStreamReleasesAWaitingPlayer) {
  // Stop ends the current stream, closing removes it from the registry, and a second Open ends the
  // stream before installing its own.
  enum class How { kStop, kClose, kNextOpen };
  for (How how : {How::kStop, How::kClose, How::kNextOpen}) {
    SCOPED_TRACE(static_cast<int>(how));
    OpenedHarness h;
    StreamRegistry registry;
    // Registered so that the kClose case has a handle to remove.
    const std::uint64_t handle = registry.register_with_pruning(h.feed);
    // One chunk past the fill limit, so the player blocks and only the stopped feed can release
    // it.
    h.player().write_ramp(0, 176400 + 4096, 4096);
    ASSERT_TRUE(eventually([&] { return h.feed->buffered() >= 176400; }));
    switch (how) {
      case How::kStop: h.control(ControlAction::kStop, 0); break;
      case How::kClose: registry.remove(handle); break;
      case How::kNextOpen: h.open(kOtherTrack, 0); break;
    }
    ASSERT_TRUE(eventually([&] { return h.player().pending() == 0; }));
    EXPECT_TRUE(h.feed->stop.load());
    EXPECT_TRUE(h.feed->ended.load());
  }
}

// The first feed keeps its queued audio after it is ended, and the registry prunes it only once it
// has drained.
TEST(Open, ASecondOpenEndsTheFirstStreamWhichDrainsAndIsPruned) {
  OpenedHarness h;
  StreamRegistry registry;
  const std::uint64_t first = registry.register_with_pruning(h.feed);
  h.player().write_ramp(0, 1000, 1000);
  // All 1000 samples are in the first feed before the second Open ends it.
  h.player().drain();

  std::shared_ptr<PcmFeed> second = h.open(kOtherTrack, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(h.feed->stop.load());
  EXPECT_TRUE(h.feed->ended.load());
  EXPECT_EQ(current_sink_target()->feed(), second);
  EXPECT_EQ(h.state.current_stream(), second);

  // The rest of the first track is still heard, then its end.
  EXPECT_EQ(read_samples(*h.feed, 4000), narrowed_ramp(0, 1000));
  float frame[2];
  // Read returns -1 once an ended feed is empty, which is how the reader sees the end.
  EXPECT_EQ(h.feed->read(frame, 2), -1);
  // Registering another stream triggers pruning, which drops the first because it has ended and
  // drained.
  registry.register_with_pruning(second);
  EXPECT_EQ(registry.look_up(first), nullptr);
}

// An Open whose export gave up must not end the stream that is being heard.
TEST(Open, AnAbandonedOpenTouchesNothing) {
  // The first Open ran with a scope that was never abandoned, so kTrack is playing when the second
  // Open starts.
  OpenedHarness h;
  // The export gives up while the Open waits for its session check: the
  // command was taken while someone still waited for it.
  const std::size_t checks_before = h.work.session->calls().size();
  // The predicate turns true as soon as the second Open's session check adds a call, so
  // scope.abandoned() is false on entry and true at the check after ensure_session.
  const CommandScope scope([&] { return h.work.session->calls().size() > checks_before; });
  EXPECT_FALSE(scope.abandoned());
  // Open returns before end_stream, so the first feed, the sink target and now-playing keep
  // kTrack.
  EXPECT_EQ(h.open(kOtherTrack, 0, scope), nullptr);
  EXPECT_FALSE(h.feed->stop.load());
  EXPECT_FALSE(h.feed->ended.load());
  EXPECT_EQ(h.state.current_stream(), h.feed);
  EXPECT_EQ(current_sink_target()->feed(), h.feed);
  EXPECT_EQ(h.state.now_playing().uri, kTrack);
  // No second load reached the player.
  EXPECT_EQ(h.commands(), Lines{"load " + kTrack + " play 0"});
}

// One Control command on a stream opened at 1000, and what the player, the feed and the held
// position should then show.
struct ControlCase {
  ControlAction action;
  std::int64_t argument;
  Lines commands;  // after the load
  bool ends_stream;
  // nullopt means no seek is pending and now-playing keeps 1000.
  std::optional<std::uint32_t> holds;  // the position held until the player confirms it
};

// Seek arguments pass through clamp_start_ms: -5 becomes 0 and 5000000000 stops at 4294967295
// instead of wrapping. Pause ignores its argument, and kUnknown sends no command.
const ControlCase kControlCases[] = {
    {ControlAction::kStop, 0, {"stop"}, true, std::nullopt},
    {ControlAction::kPlay, 0, {"play"}, false, std::nullopt},
    {ControlAction::kPause, 7, {"pause"}, false, std::nullopt},
    {ControlAction::kSeek, 12345, {"seek 12345"}, false, 12345},
    {ControlAction::kSeek, -5, {"seek 0"}, false, 0},
    {ControlAction::kSeek, 5000000000, {"seek 4294967295"}, false, 4294967295},
    {ControlAction::kUnknown, 10, {}, false, std::nullopt},
};

// An absolute seek leaves the feed and what it holds alone.
TEST(Control, DrivesThePlayerAndLeavesTheFeedToTheSeeks) {
  // A fresh harness per case so that no command or held position carries over.
  for (const ControlCase& c : kControlCases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.action) << " " << c.argument);
    OpenedHarness h(1000);
    h.control(c.action, c.argument);
    Lines expected{"load " + kTrack + " play 1000"};
    expected.insert(expected.end(), c.commands.begin(), c.commands.end());
    EXPECT_EQ(h.commands(), expected);
    // Only Stop ends the stream; the other actions leave stop and ended false.
    EXPECT_EQ(h.feed->stop.load(), c.ends_stream);
    EXPECT_EQ(h.feed->ended.load(), c.ends_stream);
    // An absolute seek never sets discard, so the audio decoded before it is still heard.
    EXPECT_FALSE(h.feed->discard.load());
    EXPECT_EQ(h.state.held_position_ms(), c.holds);
    // The held target, when there is one, is also what now-playing reports; otherwise the start
    // position stays.
    EXPECT_EQ(h.state.now_playing().position_ms, c.holds.value_or(1000u));
  }
}

// Without a player no command creates one, and no action, the relative seek included, starts a
// session check.
TEST(Control, WithoutAPlayerDoesNothing) {
  PlaybackHarness h;
  for (ControlAction action : {ControlAction::kStop, ControlAction::kPlay, ControlAction::kPause, ControlAction::kSeek,
                               ControlAction::kSeekRelative}) {
    h.control(action, 1000);
  }
  // A relative seek needs a live stream before it looks at the session, so no player is made.
  EXPECT_EQ(h.players->players_made(), 0);
  EXPECT_TRUE(h.work.session->calls().empty());
}

// Position at the seek, track duration, offset, and where the relative seek should land.
struct SeekRelativeCase {
  std::uint32_t position, duration;
  std::int64_t offset;
  std::uint32_t landing;
};

// The cases expect targets capped at duration minus 2000 and at the duration when the track is
// shorter than that: 5000 + 10000 = 15000 lands at 12000 - 2000 = 10000, and {0, 2001, 2, 1} lands
// at 2001 - 2000 = 1. Targets stop at 0 and at the 32-bit maximum.
const SeekRelativeCase kSeekRelativeCases[] = {
    {5000, 12000, 10000, 10000},  // never in the last 2000 ms
    {9000, 12000, 10000, 10000},
    {5000, 12000, -60000, 0},
    {0, 1500, 5000, 1500},        // a short track: its end
    {7000, 0, 5000, 12000},       // duration not yet known: uncapped
    {0, 2000, 2001, 2000},
    {0, 2001, 2, 1},
    {4294967000, 0, std::numeric_limits<std::int64_t>::max(), 4294967295},
};

// Unlike the absolute seek, a relative seek empties the feed of audio decoded before it.
TEST(SeekRelative, HoldsTheTargetDiscardsTheQueueAndSeeks) {
  for (const SeekRelativeCase& c : kSeekRelativeCases) {
    SCOPED_TRACE(testing::Message() << c.offset << " at " << c.position << " in " << c.duration);
    OpenedHarness h(c.position, c.duration);
    // 4000 samples queued before the seek, which hold_for_new_generation must throw away.
    h.player().write_ramp(0, 4000, 4000);
    h.player().drain();
    h.control(ControlAction::kSeekRelative, c.offset);
    EXPECT_EQ(h.state.held_position_ms(), c.landing);
    EXPECT_EQ(h.playback->now_playing_snapshot().position_ms, c.landing);
    EXPECT_TRUE(h.feed->discard.load());
    EXPECT_EQ(h.feed->buffered(), 0u);
    // The player's last command is the seek to the landing point.
    EXPECT_EQ(h.commands().back(), "seek " + std::to_string(c.landing));
  }
}

// Opened at 5000, the first seek holds 15000; the second starts from that held value, so 15000 -
// 1000 = 14000.
TEST(SeekRelative, ASecondSeekStartsFromTheHeldTarget) {
  OpenedHarness h(5000);
  h.control(ControlAction::kSeekRelative, 10000);
  // Were the base taken from frames read, it would move by these three seconds; the held target
  // takes its place.
  h.feed->frames_read.store(44100 * 3);  // reads while the seek is pending do not count
  h.control(ControlAction::kSeekRelative, -1000);
  EXPECT_EQ(h.state.held_position_ms(), 14000u);
  EXPECT_EQ(h.commands(), (Lines{"load " + kTrack + " play 5000", "seek 15000", "seek 14000"}));
}

// Both cases fail stream_goes_on: one has no current stream, the other has an ended one.
TEST(SeekRelative, DoesNothingWithoutALiveStream) {
  PlaybackHarness no_stream;
  no_stream.log_in();
  no_stream.control(ControlAction::kSeekRelative, 1000);
  no_stream.player().drain();
  EXPECT_TRUE(no_stream.player().commands().empty());

  OpenedHarness ended;
  ended.feed->ended.store(true);
  ended.control(ControlAction::kSeekRelative, 1000);
  EXPECT_EQ(ended.commands(), Lines{"load " + kTrack + " play 0"});
  // The ended stream sends no seek and holds no position.
  EXPECT_EQ(ended.state.held_position_ms(), std::nullopt);
}

// A relative seek on a session past the silence limit, with the scripted result of the
// reconnection check.
struct DeadSessionCase {
  const char* name;
  bool stored_credentials;
  std::vector<testkit::ScriptedCheck> checks;
  // Only calls after the log-in's connect and the Open's ensure are listed.
  Lines session_calls;  // after the Open's check
  // Whether this code sends the seek and holds its target.
  bool seeks;
};

// Opened at 3000, a +5000 seek targets 8000. A reconnection is tried only with stored credentials,
// and a re-established session has resumed at the target itself, so seek_relative then returns
// without holding or seeking.
TEST(SeekRelative, ADeadSessionWithStoredCredentialsReconnectsAtTheTarget) {
  const DeadSessionCase cases[] = {
      {"re-established: the resumption seeks", true, {SessionReadiness::kReestablished}, {"ensure at 8000", "drop"},
       false},
      {"still usable", true, {SessionReadiness::kUsable}, {"ensure at 8000"}, true},
      {"failed", true, {KnownFailure{ErrorKind::kUnavailable, "Connection: refused"}}, {"ensure at 8000"}, true},
      {"no credentials to reconnect with", false, {}, {}, true},
  };
  for (const DeadSessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedHarness h(3000);
    // 100000 ms since the last ping reaches the silence limit, so session_usable is false.
    h.session().set_ms_since_last_ping(100000);
    h.work.session->set_stored_credentials(c.stored_credentials);
    for (const testkit::ScriptedCheck& check : c.checks) h.work.session->script_checks({check});
    h.control(ControlAction::kSeekRelative, 5000);
    Lines calls{"connect none", "ensure none"};
    calls.insert(calls.end(), c.session_calls.begin(), c.session_calls.end());
    EXPECT_EQ(h.work.session->calls(), calls);
    // After a re-establishment the harness's player may be a new one, so the last command is read
    // from whichever player the slot now has.
    const Lines commands = h.commands();  // the new player's, after a reconnection
    EXPECT_EQ(!commands.empty() && commands.back() == "seek 8000", c.seeks);
    EXPECT_EQ(h.state.held_position_ms().has_value(), c.seeks);
  }
}

// The boundary shows the limit is exclusive: 99999 ms is usable and 100000 is not.
TEST(SessionUsable, NeedsALiveSessionThatPingedLately) {
  OpenedHarness h;
  EXPECT_TRUE(h.playback->session_usable(h.slot));
  h.session().set_ms_since_last_ping(99999);
  EXPECT_TRUE(h.playback->session_usable(h.slot));
  h.session().set_ms_since_last_ping(100000);
  EXPECT_FALSE(h.playback->session_usable(h.slot));
  h.session().set_ms_since_last_ping(0);
  h.session().set_invalid(true);
  EXPECT_FALSE(h.playback->session_usable(h.slot));
  // An empty slot has neither session nor player.
  EXPECT_FALSE(h.playback->session_usable(SessionSlot{}));
}

// A player report arriving while a relative seek to 20000 is pending.
struct SeekCycleCase {
  Kind kind;
  std::uint32_t position;
  bool of_the_seek;  // sent after the player took the seek, or before
  bool confirms;
};

// A seek to 20000 from 5000: which report lets reads through again. A report
// sent before the player took the seek never does, however near the target.
const SeekCycleCase kSeekCycleCases[] = {
    {Kind::kSeeked, 20000, true, true},          {Kind::kSeeked, 400, true, true},
    {Kind::kPlaying, 23001, true, true},         {Kind::kPaused, 17000, true, true},
    {Kind::kPositionUpdate, 5000, true, true},   {Kind::kSeeked, 20000, false, false},
    {Kind::kPositionUpdate, 20500, false, false}, {Kind::kPlaying, 19000, false, false},
    {Kind::kPositionResync, 20000, true, false}, {Kind::kLoading, 20000, true, false},
};

// Only the event alternatives that carry a generation field are changed; the requires check in if
// constexpr skips the others, which are returned as given.
PlayerEvent of_generation(PlayerEvent event, std::uint64_t generation) {
  std::visit(
      [&](auto& message) {
        if constexpr (requires { message.generation; }) message.generation = generation;
      },
      event);
  return event;
}

// Each report carries either the seek's generation or the one before it, so only the generation,
// not the reported position, tells a confirmation apart.
TEST(SeekCycle, ReadsDeliverNothingUntilThePlayerConfirms) {
  for (const SeekCycleCase& c : kSeekCycleCases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " at " << c.position);
    OpenedHarness h(5000);
    // Opened at 5000 with no duration, so the +15000 seek lands uncapped at 20000.
    h.control(ControlAction::kSeekRelative, 15000);
    // Decoded after the seek: held back until the confirmation, then heard whole.
    h.player().write_ramp(0, 4410 * 2, 4000);
    h.player().drain();
    float frames[8];
    // While the target is held, reads deliver nothing, although the feed holds audio.
    EXPECT_EQ(h.feed->read(frames, 8), 0);
    // The generation the seek began, read back after it.
    const std::uint64_t seek = h.state.generation();
    handle_player_event(of_generation(player_event(c.kind, kTrack, c.position), c.of_the_seek ? seek : seek - 1),
                        h.state);
    // A confirming report sets the position to what it reports, even 400; otherwise the held
    // target, 20000, stays.
    const std::uint32_t position = c.confirms ? c.position : 20000;
    EXPECT_EQ(h.playback->now_playing_snapshot().position_ms, position);
    EXPECT_EQ(h.state.held_position_ms().has_value(), !c.confirms);
    if (!c.confirms) continue;
    EXPECT_EQ(read_samples(*h.feed, 4410 * 2), narrowed_ramp(0, 4410 * 2));
    // 8820 samples are 4410 frames, 100 ms at 44100 Hz, added to the confirmed position.
    EXPECT_EQ(h.playback->now_playing_snapshot().position_ms, c.position + 100);
  }
}

// An absolute seek's target is the position until the player says where it
// landed, however long the seek waits for its bytes: the audio the feed held
// from before the seek is still heard meanwhile, and a report from before
// the seek is no confirmation. A stream that has ended holds nothing.
TEST(SeekCycle, AnAbsoluteSeekReportsItsTargetUntilThePlayerConfirmsIt) {
  // Opened at 1000 in a 60000 ms track, so a seek to 30000 is in range.
  OpenedHarness h(1000, 60000);
  h.player().write_ramp(0, 4410 * 2, 4000);  // decoded before the seek
  h.player().drain();
  h.control(ControlAction::kSeek, 30000);
  const std::uint64_t seek = h.state.generation();
  EXPECT_EQ(h.playback->now_playing_snapshot().position_ms, 30000u);
  // Audio decoded before the seek still reads through while the target is held.
  EXPECT_EQ(read_samples(*h.feed, 4410 * 2), narrowed_ramp(0, 4410 * 2));
  // A report from the generation before the seek is not taken for a confirmation, so the target
  // stays the position.
  handle_player_event(of_generation(player_event(Kind::kPositionUpdate, kTrack, 1100), seek - 1), h.state);
  EXPECT_EQ(h.playback->now_playing_snapshot().position_ms, 30000u);

  handle_player_event(of_generation(player_event(Kind::kSeeked, kTrack, 29990), seek), h.state);
  h.player().write_ramp(0, 4410 * 2, 4000);
  h.player().drain();
  EXPECT_EQ(read_samples(*h.feed, 4410 * 2), narrowed_ramp(0, 4410 * 2));
  // The confirmed 29990 plus the 100 ms just read gives 30090.
  EXPECT_EQ(h.playback->now_playing_snapshot().position_ms, 30090u);

  OpenedHarness ended(1000, 60000);
  ended.feed->ended.store(true);
  ended.control(ControlAction::kSeek, 30000);
  // stream_goes_on is false, so the seek goes to the player under the current generation and
  // nothing is held.
  EXPECT_EQ(ended.state.held_position_ms(), std::nullopt);
  EXPECT_EQ(ended.commands().back(), "seek 30000");
}

// A player event, whether a relative seek is pending, and the records and feed flags it should
// leave.
struct EventCase {
  const char* name;
  PlayerEvent event;
  bool seek_pending;
  std::string now_state, feed_state;
  std::uint32_t position;
  bool stop, ended;
};

// Opened at 1000 in a 60000 ms track; with a seek pending, held at 30000.
TEST(PlayerEvents, ChangeOnlyTheCurrentItem) {
  // Events for other items, or naming none, change nothing. An end during a pending seek puts the
  // position at the duration, 60000. Unavailable stops and ends the feed except while a seek is
  // pending, when this report is left as is.
  const EventCase cases[] = {
      {"playing", player_event(Kind::kPlaying, kTrack, 1500), false, "playing", "ok", 1500, false, false},
      {"paused", player_event(Kind::kPaused, kTrack, 900), false, "paused", "ok", 900, false, false},
      {"periodic", player_event(Kind::kPositionUpdate, kTrack, 4000), false, "loading", "ok", 4000, false, false},
      {"end", player_event(Kind::kEndOfTrack, kTrack), false, "finished", "finished", 1000, false, true},
      {"end while seeking: at the end", player_event(Kind::kEndOfTrack, kTrack), true, "finished", "finished",
       60000, false, true},
      {"unavailable", player_event(Kind::kUnavailable, kTrack), false, "unavailable", "unavailable", 1000, true,
       true},
      {"unavailable while seeking", player_event(Kind::kUnavailable, kTrack), true, "loading", "ok", 30000, false,
       false},
      {"another item's end", player_event(Kind::kEndOfTrack, kOtherTrack), false, "loading", "ok", 1000, false,
       false},
      {"another item playing", player_event(Kind::kPlaying, kOtherTrack, 7), false, "loading", "ok", 1000, false,
       false},
      {"an event naming no item", player_events::PlayRequestIdChanged{0}, false, "loading", "ok", 1000, false,
       false},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedHarness h(1000, 60000);
    // 1000 + 29000 = 30000, inside 60000 less the margin, so the held target is 30000.
    if (c.seek_pending) h.control(ControlAction::kSeekRelative, 29000);
    handle_player_event(c.event, h.state);
    EXPECT_EQ(h.state.now_playing().state, c.now_state);
    EXPECT_EQ(h.feed->state(), c.feed_state);
    EXPECT_EQ(h.state.now_playing().position_ms, c.position);
    EXPECT_EQ(h.feed->stop.load(), c.stop);
    EXPECT_EQ(h.feed->ended.load(), c.ended);
  }
}

// The ends field says whether the report ends the stream, is logged and marks both records
// unavailable.
TEST(PlayerEvents, ATrackThatCannotGoOnEndsUnavailableWithALogLine) {
  // Before the seek, during it (an older generation: ignored) and after the
  // seek was taken (its own generation: the seek cannot be confirmed, so
  // ignoring it would leave the host waiting for ever).
  struct Case {
    const char* name;
    bool seek_pending;
    bool own_generation;
    bool ends;
  };
  const Case cases[] = {
      {"no seek", false, true, true},
      {"a report from before the seek", true, false, false},
      {"a report from the seek's own generation", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedHarness h(1000, 60000);
    // The generation before any seek, used for the report sent before the seek was taken.
    const std::uint64_t before = h.state.generation();
    if (c.seek_pending) h.control(ControlAction::kSeekRelative, 29000);
    const std::uint64_t generation = c.own_generation ? h.state.generation() : before;
    // The reason text in the report is copied into the log line.
    handle_player_event(player_events::Unavailable{0, *SpotifyUri::from_uri(kTrack), "wait timeout exceeded", generation},
                        h.state);
    EXPECT_EQ(h.feed->state(), c.ends ? "unavailable" : "ok");
    EXPECT_EQ(h.state.now_playing().state, c.ends ? "unavailable" : "loading");
    EXPECT_EQ(h.feed->ended.load(), c.ends);
    EXPECT_EQ(h.log.lines(), c.ends ? Lines{"[spotify] track " + kTrack + " cannot be played: wait timeout exceeded"}
                                    : Lines{});
  }
}

// Two identical reports while loading must leave a single log line.
TEST(PlayerEvents, ATrackThatCannotBeLoadedIsLoggedOnce) {
  const std::string line = "[spotify] track " + kTrack + " cannot be played: unavailable";
  OpenedHarness loading;
  loading.log.clear();
  handle_player_event(player_event(Kind::kUnavailable, kTrack), loading.state);
  handle_player_event(player_event(Kind::kUnavailable, kTrack), loading.state);
  EXPECT_EQ(loading.log.lines(), std::vector<std::string>{line});
}

// End of track sets ended but not stop, so the queued samples are still read before the end is
// seen.
TEST(PlayerEvents, AtTheEndTheReaderDrainsThenSeesTheEnd) {
  OpenedHarness h;
  h.player().write_ramp(0, 100, 100);
  // Sent from the player's thread after its last write; another item's end
  // first, which must change nothing.
  h.player().send_event(player_event(Kind::kEndOfTrack, kOtherTrack));
  // The end is sent after the player's last write, from the player's thread.
  h.player().send_event(player_event(Kind::kEndOfTrack, kTrack));
  // Events come through the event loop on another thread, so the state is polled until it changes.
  ASSERT_TRUE(eventually([&] { return h.state.now_playing().state == "finished"; }));
  EXPECT_TRUE(h.feed->ended.load());
  EXPECT_FALSE(h.feed->stop.load());
  EXPECT_EQ(h.feed->buffered(), 100u);  // qs_stream_finished: not yet
  EXPECT_EQ(read_samples(*h.feed, 100), narrowed_ramp(0, 100));
  EXPECT_EQ(h.feed->buffered(), 0u);  // qs_stream_finished: now
  float frame[2];
  EXPECT_EQ(h.feed->read(frame, 2), -1);
  EXPECT_EQ(h.feed->state(), "finished");
}

// The Paused event is queued before the player is dropped; the loop must handle it and then return
// within the five-second limit.
TEST(PlayerEvents, TheLoopEndsWhenThePlayerGoes) {
  PlaybackHarness h;
  EngineState state;
  auto [player, fake] = FakePlayer::start(PlayerConfig{}, nullptr, std::make_unique<FullVolume>(),
                                          [] { return std::make_unique<EngineSink>(std::make_shared<SinkTarget>()); });
  auto events = player->event_channel();
  state.with_now_playing([](NowPlayingRecord& now) { now.uri = kTrack; });
  fake->send_event(player_event(Kind::kPaused, kTrack, 700));
  // Dropping the player is what ends the event channel the loop reads.
  player.reset();
  testkit::run_on(h.runtime, player_event_loop(std::move(events), state), 5s);
  EXPECT_EQ(state.now_playing().state, "paused");
  EXPECT_EQ(state.now_playing().position_ms, 700u);
}

// Each log-in starts a player with the engine's fixed configuration, a volume of 1.0 and a new
// sink target that becomes the current one.
TEST(StartPlayer, GivesEveryPlayerTheEnginesSettingsAndANewSinkTarget) {
  PlaybackHarness h;
  h.log_in();
  const std::shared_ptr<SinkTarget> first_target = current_sink_target();
  FakePlayer& player = h.player();
  const PlayerConfig& config = player.config();
  EXPECT_EQ(config.bitrate, Bitrate::kBitrate320);  // 2 in the player's numbering
  EXPECT_EQ(static_cast<int>(config.bitrate), 2);
  EXPECT_TRUE(config.gapless);
  EXPECT_FALSE(config.passthrough);
  EXPECT_TRUE(config.normalisation);
  EXPECT_EQ(config.normalisation_type, NormalisationType::kAuto);
  EXPECT_EQ(config.normalisation_method, NormalisationMethod::kDynamic);
  EXPECT_EQ(config.normalisation_pregain_db, 0.0);
  EXPECT_EQ(config.normalisation_threshold_dbfs, -2.0);
  EXPECT_EQ(config.normalisation_attack_cf, 0.9977349953069204);
  EXPECT_EQ(config.normalisation_release_cf, 0.999886627742313);
  EXPECT_EQ(config.normalisation_knee_db, 5.0);
  // The ditherer is compared by function address.
  EXPECT_EQ(config.ditherer, &make_tpdf_ditherer);
  EXPECT_EQ(config.position_update_interval, std::chrono::milliseconds(1000));
  EXPECT_TRUE(config.local_file_directories.empty());
  // FullVolume always reports 1.0.
  EXPECT_EQ(player.volume(), 1.0);
  EXPECT_EQ(player.session().get(), h.slot.session.get());
  EXPECT_EQ(h.slot.player.get(), player.handle());

  // A second log-in makes a second player and installs another sink target.
  h.log_in();
  EXPECT_EQ(h.players->players_made(), 2);
  ASSERT_NE(current_sink_target(), nullptr);
  EXPECT_NE(current_sink_target(), first_target);
  // The old player's sink keeps its own target, which an Open no longer moves.
  std::shared_ptr<PcmFeed> feed = h.open(kTrack, 0);
  EXPECT_EQ(current_sink_target()->feed(), feed);
  // Only the newest target follows an Open; the first player's target keeps pointing at no feed.
  EXPECT_EQ(first_target->feed(), nullptr);
}

// The sink on the player's thread, the host's reads, commands, events and
// snapshots all at once.
TEST(PlaybackThreads, WritesReadsCommandsEventsAndSnapshotsTogether) {
  // A 600000 ms track, long enough that twenty +1000 relative seeks stay under the end cap.
  OpenedHarness h(0, 600000);
  FakePlayer& player = h.player();
  std::atomic<bool> done{false};
  // The reader sleeps when a read gives nothing or the end, so it does not spin on an empty feed.
  std::thread reader([&] {
    std::vector<float> buffer(2048);
    while (!done) {
      if (h.feed->read(buffer.data(), buffer.size()) <= 0) std::this_thread::sleep_for(1ms);
    }
  });
  // Snapshots and positions are taken in a tight loop while events and seeks change the same
  // state.
  std::thread watcher([&] {
    while (!done) {
      (void)h.playback->now_playing_snapshot();
      (void)h.playback->playback_position();
    }
  });
  // Each round writes audio, sends reports, alternates Play and Pause, seeks forward 1000 and
  // sends a Seeked report.
  for (int round = 0; round < 20; ++round) {
    player.write_ramp(0, 8192, 2048);
    player.send_event(player_event(Kind::kPlaying, kTrack, 1000 * round));
    player.send_event(player_event(Kind::kPositionUpdate, kTrack, 1000 * round + 500));
    h.control(round % 2 ? ControlAction::kPause : ControlAction::kPlay, 0);
    h.control(ControlAction::kSeekRelative, 1000);
    player.send_event(player_event(Kind::kSeeked, kTrack, 1000 * round + 1000));
  }
  // Drained before the reader stops, so every write has found room or been let go.
  player.drain();
  done = true;
  reader.join();
  watcher.join();
  // Whatever the events interleaved to, the last state settles on playing or paused.
  EXPECT_TRUE(eventually([&] { return h.state.now_playing().state == "playing" ||
                                      h.state.now_playing().state == "paused"; }));
}

}  // namespace
}  // namespace qs
