#include "engine/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/testkit/log_file.h"
#include "engine/testkit/scripted_work.h"
#include "engine/testkit/thread_names.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::Not;
using testkit::QueryStep;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Waits of a twentieth: a reply limit of 2 s, slices of 2 ms.
const EngineTimings kTimings = EngineTimings::scaled(0.05);

// The same with a reply limit that no test reaches: a round trip that should
// answer at once and does not hangs, whatever the machine's load.
EngineTimings unreachable_reply_limit() {
  EngineTimings timings = kTimings;
  timings.reply_limit = std::chrono::hours(1);
  return timings;
}

std::vector<NamedRecord> playlists(Engine& engine, std::uint64_t limit) {
  return engine.round_trip<std::vector<NamedRecord>>(
      [&](ReplySlot<std::vector<NamedRecord>> reply) {
        return PlaylistsCommand{limit, std::move(reply)};
      });
}

// An engine over the scripted parts, logged in on a live session.
struct ScriptedEngine {
  explicit ScriptedEngine(ThreadStarter start_thread = start_system_thread, EngineTimings timings = kTimings)
      : engine(Services{}, timings,
               EngineOptions{testkit::scripted_work_factory(work), std::move(start_thread)}) {}
  testkit::LogFile log;
  testkit::ScriptedWork work;
  Engine engine;
};

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A starter that refuses the `refuse_at`-th thread it is asked for (1-based).
ThreadStarter refusing_starter(int refuse_at) {
  auto count = std::make_shared<std::atomic<int>>(0);
  return [count, refuse_at](platform::ThreadRole role, std::function<void()> body) {
    if (++*count == refuse_at) throw std::system_error(EAGAIN, std::generic_category(), "refused");
    return start_system_thread(role, std::move(body));
  };
}

TEST(Engine, NamesItsThreadsByRole) {
  const int engine_threads = testkit::threads_named("quorvane-spotif");
  {
    ScriptedEngine scripted;
    EXPECT_EQ(testkit::await_threads_named("quorvane-spotif", engine_threads + 1), engine_threads + 1);
    EXPECT_EQ(testkit::await_threads_named("quorvane-sp-run", 2), 2);
    EXPECT_EQ(testkit::await_threads_named("quorvane-sp-blk", 4), 4);
  }
  EXPECT_EQ(testkit::await_threads_named("quorvane-sp-run", 0), 0);
  EXPECT_EQ(testkit::await_threads_named("quorvane-spotif", engine_threads), engine_threads);
}

TEST(Engine, ARoundTripAnswersAtOnceAndLoggedOutLogs) {
  ScriptedEngine scripted(start_system_thread, unreachable_reply_limit());
  scripted.work.session->script_checks({kNothingStored});
  EXPECT_TRUE(playlists(scripted.engine, 5).empty());
  EXPECT_EQ(scripted.log.lines(), Lines{"[spotify] Playlists: not logged in to Spotify"});
  EXPECT_EQ(playlists(scripted.engine, 5).size(), 1u);
}

// A query that stalls past the limit gives the default; meanwhile the state
// reads answer without waiting for it, and the next query works.
TEST(Engine, AStalledQueryAnswersTheDefaultAtTheLimit) {
  ScriptedEngine scripted;
  scripted.work.queries->script({{QueryStep::kAnswer, kTimings.reply_limit + 500ms}});
  auto stalled = std::async(std::launch::async, [&] {
    const auto start = Clock::now();
    const auto rows = playlists(scripted.engine, 5);
    return std::make_pair(rows.size(), since(start));
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(scripted.engine.state().login_state().kind, LoginState::Kind::kOk);
  EXPECT_EQ(scripted.engine.playback().now_playing_snapshot().uri, "");
  EXPECT_NE(stalled.wait_for(0ms), std::future_status::ready);
  const auto [rows, waited] = stalled.get();
  EXPECT_EQ(rows, 0u);
  EXPECT_GE(waited, kTimings.reply_limit);
  EXPECT_EQ(playlists(scripted.engine, 5).size(), 1u);
}

// Two queries from two threads are answered in queue order; the second one's
// limit counts its time in the queue.
TEST(Engine, QueriesAreAnsweredInQueueOrderAndQueueingCounts) {
  ScriptedEngine scripted;
  const auto step = kTimings.reply_limit * 6 / 10;
  scripted.work.queries->script({{QueryStep::kAnswer, step}, {QueryStep::kAnswer, step}});
  auto first = std::async(std::launch::async, [&] { return playlists(scripted.engine, 1).size(); });
  std::this_thread::sleep_for(100ms);
  auto second = std::async(std::launch::async, [&] { return playlists(scripted.engine, 2).size(); });
  EXPECT_EQ(first.get(), 1u);
  EXPECT_EQ(second.get(), 0u);  // 0.1 + 0.6 + 0.6 of the limit after it was queued: too late
  std::this_thread::sleep_for(step);
  EXPECT_EQ(scripted.work.queries->calls(), (Lines{"playlists 1", "playlists 2"}));
}

// An export that gave up leaves its command behind; the engine drops it
// without running it, so a backlog does not eat the next commands' time.
TEST(Engine, AnAbandonedCommandIsSkippedAndPostsStillRun) {
  ScriptedEngine scripted;
  // Ends half a limit after both waits gave up, half a limit before a third one
  // would: margins a loaded machine does not eat.
  scripted.work.queries->script({{QueryStep::kAnswer, kTimings.reply_limit * 3 / 2}});
  auto stalled = std::async(std::launch::async, [&] { return playlists(scripted.engine, 1).size(); });
  // The second query is queued once the first is being handled.
  for (int i = 0; i < 10000 && scripted.work.queries->calls().empty(); ++i) std::this_thread::sleep_for(1ms);
  auto abandoned = std::async(std::launch::async, [&] { return playlists(scripted.engine, 2).size(); });
  std::this_thread::sleep_for(50ms);
  scripted.engine.post(ControlCommand{ControlAction::kPause, 0});
  EXPECT_EQ(stalled.get(), 0u);
  EXPECT_EQ(abandoned.get(), 0u);
  EXPECT_EQ(playlists(scripted.engine, 3).size(), 1u);
  EXPECT_EQ(scripted.work.queries->calls(), (Lines{"playlists 1", "playlists 3"}));
  EXPECT_THAT(scripted.work.playback->calls(), Contains("control pause 0"));
}

TEST(Engine, APostReturnsBeforeItsWorkIsDone) {
  ScriptedEngine scripted(start_system_thread, unreachable_reply_limit());
  scripted.work.playback->control_delay = 2s;
  scripted.engine.post(ControlCommand{ControlAction::kPlay, 0});
  EXPECT_THAT(scripted.work.playback->calls(), Not(Contains("control play 0")));
  EXPECT_EQ(playlists(scripted.engine, 1).size(), 1u);  // queued behind the control word
  EXPECT_THAT(scripted.work.playback->calls(), Contains("control play 0"));
}

TEST(Engine, AFaultWhileHandlingACommandAnswersTheDefaultAndGoesOn) {
  ScriptedEngine scripted(start_system_thread, unreachable_reply_limit());
  scripted.work.queries->script({{QueryStep::kThrow}});
  EXPECT_TRUE(playlists(scripted.engine, 1).empty());
  EXPECT_EQ(playlists(scripted.engine, 1).size(), 1u);
  EXPECT_EQ(scripted.log.lines(), Lines{"[spotify] internal fault while handling a command"});
}

// The engine thread is the first thread asked for; the runtime's come next.
TEST(Engine, ARefusedEngineThreadThrowsSpotifyThread) {
  testkit::LogFile log;
  try {
    ScriptedEngine scripted(refusing_starter(1));
    ADD_FAILURE() << "the engine started";
  } catch (const std::system_error& refused) {
    EXPECT_EQ(std::string(refused.what()).rfind("spotify-thread: ", 0), 0u) << refused.what();
    EXPECT_EQ(refused.code().value(), EAGAIN);
  }
  EXPECT_EQ(testkit::await_threads_named("quorvane-sp-run", 0), 0);
}

TEST(Engine, ARuntimeThatCannotStartFailsTheEngine) {
  for (int refused = 2; refused <= 1 + EngineRuntime::kWorkers + EngineRuntime::kBlockingThreads; ++refused) {
    SCOPED_TRACE(refused);
    ScriptedEngine scripted(refusing_starter(refused), unreachable_reply_limit());
    EXPECT_EQ(scripted.log.lines(),
              Lines{"[spotify] asynchronous runtime failed: refused: Resource temporarily unavailable"});
    const LoginState state = scripted.engine.state().login_state();
    EXPECT_EQ(state.kind, LoginState::Kind::kFailed);
    EXPECT_EQ(state.failure_reason, "runtime");
    EXPECT_TRUE(playlists(scripted.engine, 1).empty());
    scripted.engine.post(LoginCommand{});
    scripted.engine.post(ControlCommand{ControlAction::kPlay, 0});
    EXPECT_TRUE(scripted.work.session->calls().empty());
    EXPECT_TRUE(scripted.work.playback->calls().empty());
    EXPECT_EQ(testkit::await_threads_named("quorvane-sp-run", 0), 0);
    EXPECT_EQ(testkit::await_threads_named("quorvane-sp-blk", 0), 0);
  }
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

// A relative seek holds the open stream's reads from its post until its command
// has run: through an engine slow to get to it, but not past the read hold
// while it is busy with something long. Other words, and a seek on an ended
// stream, hold nothing. The command waits in the scripted playback until the
// test lets it go, so the reads before it are told from those after it by
// that order, however slowly the reading thread runs.
TEST(Engine, ARelativeSeekHoldsTheReadsFromItsPostUntilItsCommandRan) {
  struct HoldCase {
    const char* name;
    ControlAction action;
    bool ended;
    std::chrono::milliseconds read_hold;
    bool held_at_post;    // the read right after the post delivers nothing
    bool held_until_run;  // nothing is delivered before the command has run
  };
  const HoldCase cases[] = {
      {"relative seek, engine slow to get to it", ControlAction::kSeekRelative, false, 1h, true, true},
      {"relative seek, engine busy past the hold", ControlAction::kSeekRelative, false, 100ms, true, false},
      {"relative seek on an ended stream", ControlAction::kSeekRelative, true, 1h, false, false},
      {"absolute seek", ControlAction::kSeek, false, 1h, false, false},
      {"pause", ControlAction::kPause, false, 1h, false, false},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    EngineTimings timings = kTimings;
    timings.seek_read_hold = c.read_hold;
    ScriptedEngine scripted(start_system_thread, timings);
    testkit::ScriptedPlaybackWork& playback = *scripted.work.playback;
    playback.hold_controls();
    auto feed = PcmFeed::create();
    feed->push(std::vector<float>(8, 0.5f));
    feed->ended.store(c.ended);
    scripted.engine.state().set_current_stream(feed);
    float out[2];
    // Whether a frame comes within `limit`, read by read.
    auto frame_within = [&](std::chrono::milliseconds limit) {
      const auto start = Clock::now();
      while (feed->read(out, 2) == 0) {
        if (Clock::now() - start >= limit) return false;
        std::this_thread::sleep_for(1ms);
      }
      return true;
    };

    const auto posted = Clock::now();
    scripted.engine.post_control(c.action, 1000);
    const bool read_at_post = feed->read(out, 2) != 0;
    // A read that came only once the hold had ended (a loaded machine) tells
    // nothing of it.
    if (!c.held_at_post || Clock::now() - posted < c.read_hold) {
      EXPECT_EQ(!read_at_post, c.held_at_post);
    }

    // The engine runs the command, which waits: the reads deliver meanwhile,
    // unless the seek holds them until its command ran; the hold's end comes
    // no sooner than its limit after the post.
    ASSERT_TRUE(playback.await_controls_begun(1, 10s));
    if (c.held_until_run) {
      EXPECT_EQ(feed->read(out, 2), 0);
    } else {
      EXPECT_TRUE(read_at_post || frame_within(10s));
      if (c.held_at_post) {
        EXPECT_GE(Clock::now() - posted, c.read_hold);
      }
    }
    playback.release_controls();
    // Once the command ran, nothing holds the reads.
    EXPECT_TRUE(frame_within(10s));
    if (c.held_until_run) {
      EXPECT_FALSE(playback.calls().empty());
    }
  }
}

// Callers on many threads against a busy engine: round trips, posts and
// state reads at once (run under ThreadSanitizer too).
TEST(Engine, ExportsRaceABusyEngine) {
  ScriptedEngine scripted;
  scripted.work.playback->control_delay = 1ms;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&, i] {
      while (!stop) {
        scripted.work.queries->script({{QueryStep::kAnswer, std::chrono::milliseconds(i)}});
        if (playlists(scripted.engine, 1).size() == 1) ++answered;
      }
    });
  }
  callers.emplace_back([&] {
    while (!stop) {
      scripted.engine.post(ControlCommand{ControlAction::kSeekRelative, 1000});
      std::this_thread::sleep_for(2ms);
    }
    scripted.engine.post(LogoutCommand{});
  });
  callers.emplace_back([&] {
    while (!stop) {
      (void)login_state_word(scripted.engine.state().login_state());
      (void)scripted.engine.playback().now_playing_snapshot();
      scripted.engine.state().set_now_playing(
          NowPlayingRecord{"spotify:track:a", "", "", "", "playing", 0, 1});
    }
  });
  std::this_thread::sleep_for(500ms);
  stop = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_GT(answered.load(), 0);
}

}  // namespace
}  // namespace qs
