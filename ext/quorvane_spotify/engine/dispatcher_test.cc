/*
 * Tests the dispatcher's handling of each engine command against scripted session, query and
 * playback doubles. Each test checks three things: the answer each reply slot gets, the log lines
 * written, and the calls the doubles record. Every test builds a fresh Harness, which puts a
 * runtime's executors and the scripted work into an EngineContext and then runs each command on
 * that runtime. Table-driven cases cover queries while logged out, the single retry after a
 * network problem, and the login outcomes. The remaining tests check field passing, one latch per
 * command, logout, routing to playback and abandoned replies.
 */
#include "engine/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_runtime.h"
#include "engine/testkit/fake_session.h"
#include "engine/testkit/log_file.h"
#include "engine/testkit/run_on_runtime.h"
#include "engine/testkit/scripted_work.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testkit::QueryStep;
using Lines = std::vector<std::string>;

// The preprocessor joins this with the neighbouring literals, so the expected lines below are
// single strings.
#define EM_DASH "\xE2\x80\x94"

// A dispatcher over the scripted doubles, with a runtime of its own.
struct Harness {
  // The body runs after every member, the dispatcher included, is built, so the dispatcher can
  // meet the runtime and the scripted work only through its reference to the context.
  Harness() {
    context.runtime = runtime.executors();
    // The factory builds an EngineWork whose session, queries and playback parts are the doubles
    // scripted through `work`; tests reach them as work.session, work.queries and work.playback.
    context.work = testkit::scripted_work_factory(work)(context);
  }

  void handle(EngineCommand command) {
    // The tests read the log, the state and the doubles' calls right after this returns, so each
    // command is taken as finished by then.
    testkit::run_on(runtime, dispatcher.handle_command(std::move(command), slot));
  }

  // Runs the command that `make` builds around a reply slot; its answer.
  template <typename T, typename Make>
  T ask(Make make) {
    // The slot travels inside the command, and `wait` is the asking side, as in
    // Engine::round_trip.
    auto [reply, wait] = make_reply<T>();
    handle(make(std::move(reply)));
    // The waiter polls in 10 ms slices for at most 1 s; a command that never answers yields T{},
    // the empty vector or nullopt.
    return wait.wait(std::chrono::steady_clock::now(), 10ms, 1s);
  }

  std::vector<TrackRecord> search() {
    return ask<std::vector<TrackRecord>>([](auto reply) {
      // Query "words" with limit 30; a scripted answer has one row, so callers compare the size
      // with 1 or 0.
      return SearchCommand{"words", 30, std::move(reply)};
    });
  }

  // Stands for a connected session. Without this, slot.session stays empty and queries answer
  // empty without any log line.
  std::shared_ptr<testkit::FakeSession> put_live_session() {
    auto session = std::make_shared<testkit::FakeSession>();
    slot.session = session;
    return session;
  }

  // Declared first, so it is destroyed last, after everything that may log. Its lines() are what
  // the code under test logged during the case.
  testkit::LogFile log;
  EngineTimings timings;
  Services services;
  EngineState state;
  // State, services and timings are declared above, so they exist before the context binds
  // references to them; runtime and work start empty and are filled in the constructor body.
  EngineContext context{state, services, timings, {}, {}};
  testkit::ScriptedWork work;
  // A real runtime, with threads started through the system starter.
  EngineRuntime runtime{start_system_thread};
  // Passed to every command. put_live_session fills its session, and logout leaves it null.
  SessionSlot slot;
  Dispatcher dispatcher{context};
};

// Logged out, every query kind answers its empty value with one line naming
// its label, and nothing is asked of the service.
struct LoggedOutCase {
  // Spliced between "[spotify] " and ": not logged in to Spotify" to form the one expected line.
  const char* label;
  // Runs the case's query on the harness and tells whether the answer was that query's empty
  // value.
  std::function<bool(Harness&)> answers_empty;
};

// "Search" appears twice: the plain and the typed search both log under the same label.
const LoggedOutCase kLoggedOutCases[] = {
    {"Search", [](Harness& h) { return h.search().empty(); }},
    {"Library",
     [](Harness& h) {
       return h.ask<std::vector<TrackRecord>>([](auto r) {
                 return LibraryCommand{10, std::move(r)};
               })
           .empty();
     }},
    {"Playlists",
     [](Harness& h) {
       return h.ask<std::vector<NamedRecord>>([](auto r) {
                 return PlaylistsCommand{10, std::move(r)};
               })
           .empty();
     }},
    {"Playlist tracks",
     [](Harness& h) {
       return h
           .ask<std::vector<TrackRecord>>([](auto r) {
             return PlaylistTracksCommand{"p", 10, std::move(r)};
           })
           .empty();
     }},
    {"Song radio",
     [](Harness& h) {
       return h.ask<std::vector<TrackRecord>>([](auto r) {
                 return TrackRadioCommand{"t", 10, std::move(r)};
               })
           .empty();
     }},
    {"Search",
     [](Harness& h) {
       return h
           .ask<std::vector<SearchRowRecord>>([](auto r) {
             return SearchTypedCommand{"w", 10, std::move(r)};
           })
           .empty();
     }},
    {"Audiobook/podcast",
     [](Harness& h) {
       // Queries with an optional result answer nullopt when empty, hence the negation.
       return !h.ask<std::optional<CollectionRecord>>([](auto r) {
         return ShowCommand{"s", 10, std::move(r)};
       });
     }},
    {"Artist",
     [](Harness& h) {
       return !h.ask<std::optional<ArtistRecord>>([](auto r) {
         return ArtistCommand{"a", 10, std::move(r)};
       });
     }},
    {"Album",
     [](Harness& h) {
       return !h.ask<std::optional<CollectionRecord>>([](auto r) {
         return AlbumCommand{"a", 10, std::move(r)};
       });
     }},
};

TEST(Dispatcher, QueriesLoggedOutAnswerEmptyWithTheirLabel) {
  for (const LoggedOutCase& c : kLoggedOutCases) {
    SCOPED_TRACE(c.label);
    Harness h;
    // kNothingStored makes the session check find no stored login. The single "ensure current"
    // call shows that nothing further was asked of the session.
    h.work.session->script_checks({kNothingStored});
    EXPECT_TRUE(c.answers_empty(h));
    EXPECT_EQ(h.log.lines(), Lines{std::string("[spotify] ") + c.label + ": not logged in to Spotify"});
    EXPECT_TRUE(h.work.queries->calls().empty());
    EXPECT_EQ(h.work.session->calls(), Lines{"ensure current"});
  }
}

// One scripted query run: what the session check reports, what each query call does, how
// reconnecting fails, and the expected answer, lines and calls.
struct RetryCase {
  const char* name;
  // True scripts the check as kReestablished, false as kUsable.
  bool fresh;  // the check connected just now
  // One step per query call, in order.
  std::vector<QueryStep> steps;
  // Failures the reconnection meets; empty means it succeeds.
  std::vector<KnownFailure> connect_failures;
  // Whether the search gets its single scripted row.
  bool answered;
  Lines lines;
  Lines session_calls;
  size_t query_calls;
};

// In the case "network problem: one reconnection, one retry", the first call fails and two lines
// are logged. The session then gets "connect current" and "drop", the second call answers, and
// query_calls is 2. On a fresh connection the retry is skipped and only "drop" follows. When the
// reconnection fails, no "drop" follows and the query is not called again.
const RetryCase kRetryCases[] = {
    {"answer at once", false, {{QueryStep::kAnswer}}, {}, true, {}, {"ensure current"}, 1},
    {"plain failure: no retry", false, {{QueryStep::kNothing}}, {}, false, {}, {"ensure current"}, 1},
    {"network problem: one reconnection, one retry",
     false,
     {{QueryStep::kNetworkProblem}, {QueryStep::kAnswer}},
     {},
     true,
     {"[spotify] network problem: Scripted: no answer",
      "[spotify] Search: network problem " EM_DASH " reconnecting and trying once more"},
     {"ensure current", "connect current", "drop"},
     2},
    {"the retry fails too: no second reconnection",
     false,
     {{QueryStep::kNetworkProblem}, {QueryStep::kNetworkProblem}},
     {},
     false,
     {"[spotify] network problem: Scripted: no answer",
      "[spotify] Search: network problem " EM_DASH " reconnecting and trying once more",
      "[spotify] network problem: Scripted: no answer"},
     {"ensure current", "connect current", "drop"},
     2},
    {"network problem on a fresh connection",
     true,
     {{QueryStep::kNetworkProblem}},
     {},
     false,
     {"[spotify] network problem: Scripted: no answer",
      "[spotify] Search: fails even with a fresh connection"},
     {"ensure current", "drop"},
     1},
    {"the reconnection fails",
     false,
     {{QueryStep::kNetworkProblem}},
     {{ErrorKind::kDeadlineExceeded, "Connection: timed out"}},
     false,
     {"[spotify] network problem: Scripted: no answer",
      "[spotify] Search: network problem " EM_DASH " reconnecting and trying once more",
      "[spotify] Search: re-establishing failed: Connection: timed out"},
     {"ensure current", "connect current"},
     1},
};

TEST(Dispatcher, QueryRetriesOnceAfterANetworkProblemOnAnOldSession) {
  for (const RetryCase& c : kRetryCases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.put_live_session();
    h.work.session->script_checks({c.fresh ? SessionReadiness::kReestablished : SessionReadiness::kUsable});
    // Each step is scripted on its own, so they queue in the order listed.
    for (const QueryStep& step : c.steps) h.work.queries->script({step});
    for (const KnownFailure& failure : c.connect_failures) h.work.session->script_connect_failures({failure});
    EXPECT_EQ(h.search().size(), c.answered ? 1u : 0u);
    EXPECT_EQ(h.log.lines(), c.lines);
    EXPECT_EQ(h.work.session->calls(), c.session_calls);
    EXPECT_EQ(h.work.queries->calls().size(), c.query_calls);
  }
}

// Differs from the logged-out case: the check finds the session usable but the slot holds none,
// and nothing is logged.
TEST(Dispatcher, AQueryWithoutASessionAnswersEmptyWithoutALine) {
  Harness h;
  h.work.session->script_checks({SessionReadiness::kUsable});
  EXPECT_TRUE(h.search().empty());
  EXPECT_TRUE(h.log.lines().empty());
  EXPECT_TRUE(h.work.queries->calls().empty());
}

// The scripted queries record "kind, uri, limit" as text, so the expected calls show the command's
// fields reaching the query part unchanged.
TEST(Dispatcher, QueriesGetTheirFieldsAndTheirOwnLatch) {
  Harness h;
  h.put_live_session();
  EXPECT_EQ(h.ask<std::optional<ArtistRecord>>([](auto r) {
               return ArtistCommand{"spotify:artist:a", 7, std::move(r)};
             })->name,
            "Answer");
  EXPECT_EQ(h.ask<std::vector<NamedRecord>>([](auto r) {
               return PlaylistsCommand{499, std::move(r)};
             }).size(),
            1u);
  EXPECT_EQ(h.work.queries->calls(), (Lines{"artist spotify:artist:a 7", "playlists 499"}));
}

// A task that outlives its command (the now-playing fill) may still report a
// network problem to that command's latch; the next command has its own.
TEST(Dispatcher, EachCommandHasALatchOfItsOwn) {
  Harness h;
  h.put_live_session();
  EXPECT_EQ(h.search().size(), 1u);
  h.work.queries->latches().at(0)->report("late lookup: no answer after 8 s");
  // kNothing makes the second search a plain failure, so only a set latch could bring a
  // reconnection.
  h.work.queries->script({{QueryStep::kNothing}});
  EXPECT_TRUE(h.search().empty());
  EXPECT_FALSE(h.work.queries->latches().at(1)->is_set());
  EXPECT_NE(h.work.queries->latches().at(0), h.work.queries->latches().at(1));
  EXPECT_EQ(h.work.session->calls(), (Lines{"ensure current", "ensure current"}));  // no reconnection
}

// One Login run. `usable` puts a live session in the slot, `before` is the prior login state, and
// `after` and `reason` are the expected login state.
struct LoginCase {
  const char* name;
  bool usable;
  LoginState before;
  std::vector<KnownFailure> connect_failures;
  LoginState::Kind after;
  std::string reason;
  Lines lines;
  Lines session_calls;
};

// A usable session with Ok state makes no session call at all. A usable session with a failed
// prior state reconnects, and "drop" follows the connect. Without a session there is only "connect
// current browser". Only kNoPremium gives Kind::kNoPremium with an empty reason; any other failure
// ends as Failed with its own text as the reason, a kFailedPrecondition error included.
const LoginCase kLoginCases[] = {
    {"usable and ok: nothing", true, {LoginState::Kind::kOk, ""}, {}, LoginState::Kind::kOk, "", {}, {}},
    {"usable but failed before: connects",
     true,
     {LoginState::Kind::kFailed, "x"},
     {},
     LoginState::Kind::kOk,
     "",
     {},
     {"connect current browser", "drop"}},
    {"not usable: connects with the browser allowed",
     false,
     {},
     {},
     LoginState::Kind::kOk,
     "",
     {},
     {"connect current browser"}},
    {"account without Premium",
     false,
     {},
     {kNoPremium},
     LoginState::Kind::kNoPremium,
     "",
     {"[spotify] account without Premium " EM_DASH " no playback."},
     {"connect current browser"}},
    {"stored login rejected",
     false,
     {},
     {kRejected},
     LoginState::Kind::kFailed,
     "rejected",
     {"[spotify] login failed: rejected"},
     {"connect current browser"}},
    {"other failure",
     false,
     {},
     {{ErrorKind::kCancelled, "OAuth: cancelled"}},
     LoginState::Kind::kFailed,
     "OAuth: cancelled",
     {"[spotify] login failed: OAuth: cancelled"},
     {"connect current browser"}},
    // Of the kind that "nopremium" has, from a layer below, passed through.
    {"another failure of the no-Premium kind",
     false,
     {},
     {{ErrorKind::kFailedPrecondition, "Connection: Invalid state"}},
     LoginState::Kind::kFailed,
     "Connection: Invalid state",
     {"[spotify] login failed: Connection: Invalid state"},
     {"connect current browser"}},
};

TEST(Dispatcher, LoginConnectsUnlessUsableAndOk) {
  for (const LoginCase& c : kLoginCases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // A usable session is modelled only by a live session in the slot.
    if (c.usable) h.put_live_session();
    h.state.set_login_state(c.before);
    for (const KnownFailure& failure : c.connect_failures) h.work.session->script_connect_failures({failure});
    h.handle(LoginCommand{});
    EXPECT_EQ(h.state.login_state().kind, c.after);
    EXPECT_EQ(h.state.login_state().failure_reason, c.reason);
    EXPECT_EQ(h.log.lines(), c.lines);
    EXPECT_EQ(h.work.session->calls(), c.session_calls);
  }
}

TEST(Dispatcher, LogoutEndsTheSessionAndEmptiesNowPlayingButKeepsTheFeed) {
  Harness h;
  const auto session = h.put_live_session();
  const auto feed = PcmFeed::create();
  const float samples[] = {0.5f, -0.5f};
  // Two samples, so buffered() == 2 afterwards shows logout drained nothing from the feed.
  feed->push(samples);
  h.state.set_current_stream(feed);
  h.state.set_now_playing(NowPlayingRecord{"spotify:track:a", "T", "A", "B", "playing", 1000, 500});
  h.state.set_held_position_ms(700);
  h.state.set_stream_start_ms(300);
  h.state.set_login_state(LoginState{LoginState::Kind::kOk, ""});
  // In the second round the slot is already empty: shutdowns() stays 1, and only "clear
  // credentials" is called again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    h.handle(LogoutCommand{});
    EXPECT_EQ(h.state.current_stream(), nullptr);
    EXPECT_EQ(h.state.now_playing().uri, "");
    EXPECT_EQ(h.state.now_playing().state, "");
    EXPECT_EQ(h.state.now_playing().position_ms, 0u);
    EXPECT_EQ(h.state.login_state().kind, LoginState::Kind::kLoggedOut);
    EXPECT_EQ(h.state.held_position_ms(), 700u);
    EXPECT_EQ(h.state.stream_start_ms(), 300u);
  }
  // Logout clears only the state's pointer to the feed. The feed itself is neither stopped nor
  // ended.
  EXPECT_FALSE(feed->stop.load());
  EXPECT_FALSE(feed->ended.load());
  EXPECT_EQ(feed->buffered(), 2u);
  EXPECT_EQ(session->shutdowns(), 1);
  EXPECT_EQ(h.slot.session, nullptr);
  EXPECT_EQ(h.work.session->calls(), (Lines{"drop", "clear credentials", "clear credentials"}));
}

TEST(Dispatcher, OpenAndControlGoToPlayback) {
  Harness h;
  // Open needs no session in the slot; the playback double hands back this feed as its answer.
  h.work.playback->open_feed = PcmFeed::create();
  EXPECT_EQ(h.ask<std::shared_ptr<PcmFeed>>([](auto r) {
    return OpenCommand{"spotify:track:a", 5000, std::move(r)};
  }),
            h.work.playback->open_feed);
  // Control carries no reply slot, so it goes through handle instead of ask.
  h.handle(ControlCommand{ControlAction::kSeekRelative, -60000});
  EXPECT_EQ(h.work.playback->calls(), (Lines{"open spotify:track:a 5000", "control seekrel -60000"}));
}

TEST(Dispatcher, AnAbandonedCommandDoesNotRun) {
  Harness h;
  h.put_live_session();
  auto [reply, wait] = make_reply<std::vector<TrackRecord>>();
  (void)wait.wait(std::chrono::steady_clock::now() - 1s, 1ms, 1ms);  // gives up at once
  // The waiter above gave up at once, because its start lies 1 s in the past and its limit is 1
  // ms. That leaves this reply abandoned, so the command touches neither the session nor the
  // queries.
  h.handle(SearchCommand{"words", 30, std::move(reply)});
  EXPECT_TRUE(h.work.session->calls().empty());
  EXPECT_TRUE(h.work.queries->calls().empty());
}

}  // namespace
}  // namespace qs
