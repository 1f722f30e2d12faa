/*
 * Implements the scripted doubles. Each query, session check, connection and playback call first
 * appends a short text to its double's call list under that double's mutex. Where a script
 * applies, the call then takes the front of its deque, or falls back to a default once the deque
 * is empty. Queries and controls wait on the runtime's clock and then pass a CallGate, so a test
 * can hold a command in flight while other calls proceed. Session successes go through install,
 * which drops the old session, hands the new one to the context's playback part and sets the login
 * state Ok.
 */
#include "engine/testkit/scripted_work.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/overloaded.h"
#include "engine/testkit/fake_session.h"

namespace qs::testkit {

namespace {

// Gives the mode text used in the "ensure" and "connect" records; for kAt the position is
// appended, so position_ms 1500 reads "at 1500".
std::string mode_text(ResumeMode mode) {
  switch (mode.kind) {
    case ResumeMode::Kind::kCurrent:
      return "current";
    case ResumeMode::Kind::kAt:
      return fmt::format("at {}", mode.position_ms);
    case ResumeMode::Kind::kNone:
      return "none";
  }
  // Reached only when kind holds a value outside the three listed enumerators.
  return "?";
}

// The control words of the C interface, for the call records.
constexpr std::pair<ControlAction, std::string_view> kActionTexts[] = {
    {ControlAction::kPlay, "play"},
    {ControlAction::kPause, "pause"},
    {ControlAction::kStop, "stop"},
    {ControlAction::kSeek, "seek"},
    {ControlAction::kSeekRelative, "seekrel"},
};

// Linear search of kActionTexts; an action missing from the table is recorded as "unknown" instead
// of failing.
std::string_view action_text(ControlAction action) {
  for (const auto& [known, text] : kActionTexts) {
    if (known == action) return text;
  }
  return "unknown";
}

}  // namespace

// ---- Gate ----------------------------------------------------------------------

void CallGate::set(bool held) {
  // The gate is set from the test's thread and read from runtime workers, so both sides take the
  // mutex.
  quorvane::MutexLock lock(mutex_);
  held_ = held;
}

bool CallGate::held() const {
  quorvane::MutexLock lock(mutex_);
  return held_;
}

// Polls every millisecond with fake_wait instead of blocking, so a held call suspends its
// coroutine and leaves the worker free; after 30 s the loop ends and the call continues as if
// released.
asio::awaitable<void> CallGate::pass() const {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (held() && std::chrono::steady_clock::now() < limit) {
    co_await fake_wait(std::chrono::milliseconds(1), false);
  }
}

// ---- Queries -------------------------------------------------------------------

ScriptedQueryWork::ScriptedQueryWork() {
  // Each answer starts with one entry, so an unscripted call gives a non-empty result; tests may
  // replace these public fields.
  TrackRecord track;
  track.uri = "spotify:track:answer";
  track.title = "Answer";
  track_rows.push_back(track);
  named_rows.push_back(NamedRecord{"spotify:playlist:answer", "Answer"});
  SearchRowRecord row;
  row.kind = "track";
  row.uri = "spotify:track:answer";
  search_rows.push_back(row);
  collection.uri = "spotify:album:answer";
  collection.name = "Answer";
  artist_record.uri = "spotify:artist:answer";
  artist_record.name = "Answer";
}

// Appends instead of replacing, so steps from a second script call queue behind any still unused.
void ScriptedQueryWork::script(std::initializer_list<QueryStep> steps) {
  quorvane::MutexLock lock(mutex_);
  steps_.insert(steps_.end(), steps);
}

// Returns a copy taken under the lock, so the test can read it while calls keep arriving.
std::vector<std::string> ScriptedQueryWork::calls() const {
  quorvane::MutexLock lock(mutex_);
  return calls_;
}

// A latch is recorded for every call, including answering ones; only kNetworkProblem reports on
// it.
std::vector<std::shared_ptr<NetworkLatch>> ScriptedQueryWork::latches() const {
  quorvane::MutexLock lock(mutex_);
  return latches_;
}

// Shared body of every query. With an empty script the step stays default-constructed, which
// answers with no delay.
template <typename T>
QueryResult<T> ScriptedQueryWork::run(std::string call_text, QueryCall call, T answer) {
  QueryStep step;
  {
    // Recording and popping happen under one lock, so concurrent calls take steps in the order
    // their texts appear in calls().
    quorvane::MutexLock lock(mutex_);
    calls_.push_back(std::move(call_text));
    latches_.push_back(call.latch);
    if (!steps_.empty()) {
      step = steps_.front();
      steps_.pop_front();
    }
  }
  // Both waits run outside the lock, so other calls can record meanwhile; a call held at the gate
  // has already used its step.
  co_await fake_wait(step.delay, false);
  co_await answers_.pass();
  switch (step.kind) {
    case QueryStep::kAnswer:
      // The answer was passed by value at call time, so later edits to the public fields do not
      // change a call already in flight.
      co_return answer;
    case QueryStep::kNothing:
      co_return std::nullopt;
    case QueryStep::kNetworkProblem:
      // Differs from kNothing only by the report on the call's latch before returning nothing.
      call.latch->report("Scripted: no answer");
      co_return std::nullopt;
    case QueryStep::kThrow:
      // Thrown inside the coroutine, so it reaches whoever awaits the query.
      throw std::runtime_error("scripted fault");
  }
  // Reached only for a kind outside the four enumerators.
  co_return std::nullopt;
}

QueryResult<std::vector<TrackRecord>> ScriptedQueryWork::search(QueryCall call, std::string query,
                                                                std::uint64_t limit) {
  // Each query formats its arguments into its call text and passes the matching answer field;
  // search("x", 5) records "search x 5" and answers track_rows.
  return run(fmt::format("search {} {}", query, limit), std::move(call), track_rows);
}
QueryResult<std::vector<TrackRecord>> ScriptedQueryWork::library(QueryCall call, std::uint64_t limit) {
  return run(fmt::format("library {}", limit), std::move(call), track_rows);
}
QueryResult<std::vector<NamedRecord>> ScriptedQueryWork::playlists(QueryCall call, std::uint64_t limit) {
  return run(fmt::format("playlists {}", limit), std::move(call), named_rows);
}
QueryResult<std::vector<TrackRecord>> ScriptedQueryWork::playlist_tracks(QueryCall call, std::string uri,
                                                                         std::uint64_t limit) {
  return run(fmt::format("playlist_tracks {} {}", uri, limit), std::move(call), track_rows);
}
QueryResult<std::vector<TrackRecord>> ScriptedQueryWork::track_radio(QueryCall call, std::string uri,
                                                                     std::uint64_t limit) {
  return run(fmt::format("track_radio {} {}", uri, limit), std::move(call), track_rows);
}
QueryResult<std::vector<SearchRowRecord>> ScriptedQueryWork::search_typed(QueryCall call, std::string query,
                                                                          std::uint64_t limit) {
  return run(fmt::format("search_typed {} {}", query, limit), std::move(call), search_rows);
}
QueryResult<CollectionRecord> ScriptedQueryWork::show(QueryCall call, std::string uri, std::uint64_t limit) {
  return run(fmt::format("show {} {}", uri, limit), std::move(call), collection);
}
QueryResult<ArtistRecord> ScriptedQueryWork::artist(QueryCall call, std::string uri, std::uint64_t limit) {
  return run(fmt::format("artist {} {}", uri, limit), std::move(call), artist_record);
}
QueryResult<CollectionRecord> ScriptedQueryWork::album(QueryCall call, std::string uri, std::uint64_t limit) {
  return run(fmt::format("album {} {}", uri, limit), std::move(call), collection);
}
// Only records; it takes no step from the script and does not wait.
void ScriptedQueryWork::fill_now_playing(std::shared_ptr<ServiceSession>, std::string uri) {
  quorvane::MutexLock lock(mutex_);
  calls_.push_back("fill " + uri);
}

// ---- Session -------------------------------------------------------------------

void ScriptedSessionLifecycle::script_checks(std::initializer_list<ScriptedCheck> checks) {
  // A readiness passes through unchanged and a KnownFailure becomes the failure of its error;
  // entries keep their order behind unused ones.
  quorvane::MutexLock lock(mutex_);
  for (const ScriptedCheck& check : checks) {
    checks_.push_back(std::visit(Overloaded{[](SessionReadiness ready) -> SessionCheck { return ready; },
                                            [](const KnownFailure& failure) -> SessionCheck {
                                              return fail(failure.error());
                                            }},
                                 check));
  }
}

// Only failures can be queued; once the queue is empty a connection keeps its default outcome.
void ScriptedSessionLifecycle::script_connect_failures(std::initializer_list<KnownFailure> failures) {
  quorvane::MutexLock lock(mutex_);
  for (const KnownFailure& failure : failures) connects_.push_back(fail(failure.error()));
}

void ScriptedSessionLifecycle::set_session_maker(std::function<std::shared_ptr<ServiceSession>()> maker) {
  quorvane::MutexLock lock(mutex_);
  session_maker_ = std::move(maker);
}

std::vector<std::string> ScriptedSessionLifecycle::calls() const {
  quorvane::MutexLock lock(mutex_);
  return calls_;
}

void ScriptedSessionLifecycle::record(std::string call) {
  quorvane::MutexLock lock(mutex_);
  calls_.push_back(std::move(call));
}

void ScriptedSessionLifecycle::install(SessionSlot& slot) {
  std::shared_ptr<ServiceSession> session;
  {
    quorvane::MutexLock lock(mutex_);
    // The maker is read under the lock, so a concurrent set_session_maker cannot change it
    // mid-call; with no maker a FakeSession is made.
    session = session_maker_ ? session_maker_() : std::make_shared<FakeSession>();
  }
  // The old session is dropped first, recording "drop" if there was one, so start_player gets an
  // empty slot.
  drop_session(slot);
  // The context's playback part puts the session into the slot; ScriptedPlaybackWork also records
  // "start_player" here.
  context_.work.playback->start_player(std::move(session), slot);
  context_.state.set_login_state(LoginState{LoginState::Kind::kOk, {}});
}

asio::awaitable<SessionCheck> ScriptedSessionLifecycle::ensure_session(ResumeMode mode, SessionSlot& slot) {
  record("ensure " + mode_text(mode));
  // Unscripted default: usable when the slot already holds a session, otherwise re-established,
  // which then installs one.
  SessionCheck check = slot.session ? SessionReadiness::kUsable : SessionReadiness::kReestablished;
  {
    quorvane::MutexLock lock(mutex_);
    if (!checks_.empty()) {
      check = std::move(checks_.front());
      checks_.pop_front();
    }
  }
  // Only a successful check answering re-established installs; a scripted kUsable on an empty slot
  // leaves it empty.
  if (check && *check == SessionReadiness::kReestablished) install(slot);
  co_return check;
}

asio::awaitable<ConnectOutcome> ScriptedSessionLifecycle::connect_session(ResumeMode mode, SessionSlot& slot,
                                                                          bool browser_allowed) {
  record("connect " + mode_text(mode) + (browser_allowed ? " browser" : ""));
  // With nothing queued the outcome stays default-constructed and takes the success branch below
  // when it tests true.
  ConnectOutcome outcome;
  {
    quorvane::MutexLock lock(mutex_);
    if (!connects_.empty()) {
      outcome = std::move(connects_.front());
      connects_.pop_front();
    }
  }
  // Failures set login states as listed: rejected keeps the slot and stores the rejection text, no
  // premium also drops the session, not logged in resets the state; other failures change nothing.
  if (outcome) {
    install(slot);
  } else if (kRejected.matches(outcome.error())) {
    context_.state.set_login_state(LoginState{LoginState::Kind::kFailed, std::string(kRejected.text)});
  } else if (kNoPremium.matches(outcome.error())) {
    drop_session(slot);
    context_.state.set_login_state(LoginState{LoginState::Kind::kNoPremium, {}});
  } else if (kNotLoggedIn.matches(outcome.error())) {
    context_.state.set_login_state(LoginState{});
  }
  co_return outcome;
}

void ScriptedSessionLifecycle::drop_session(SessionSlot& slot) {
  // Records "drop" only when there was something to drop, so repeated drops on an empty slot add
  // no records.
  if (slot.session || slot.player) record("drop");
  // The player goes before the session is shut down, and shutdown is skipped for a session already
  // invalid.
  slot.player.reset();
  if (slot.session && !slot.session->is_invalid()) slot.session->shutdown();
  slot.session.reset();
}

void ScriptedSessionLifecycle::clear_stored_credentials() { record("clear credentials"); }

// ---- Playback ------------------------------------------------------------------

std::vector<std::string> ScriptedPlaybackWork::calls() const {
  quorvane::MutexLock lock(mutex_);
  return calls_;
}

void ScriptedPlaybackWork::record(std::string call) {
  quorvane::MutexLock lock(mutex_);
  calls_.push_back(std::move(call));
}

asio::awaitable<std::shared_ptr<PcmFeed>> ScriptedPlaybackWork::open_stream(std::string uri,
                                                                            std::uint32_t start_ms,
                                                                            SessionSlot&, CommandScope&) {
  // Recorded on entry, before the delay, so an open still waiting already shows in calls().
  record(fmt::format("open {} {}", uri, start_ms));
  co_await fake_wait(open_delay, false);
  // Returns the shared open_feed as set by the test, null when none was set.
  co_return open_feed;
}

// Blocks the calling thread until controls_begun_ reaches count or limit passes, returning the
// predicate's last value; with count 2 and one control begun it returns false at the limit.
bool ScriptedPlaybackWork::await_controls_begun(int count, std::chrono::milliseconds limit) const {
  quorvane::MutexLock lock(mutex_);
  return changed_.wait_for(mutex_, limit, [&]() QUORVANE_REQUIRES(mutex_) { return controls_begun_ >= count; });
}

asio::awaitable<void> ScriptedPlaybackWork::control(ControlAction action, std::int64_t argument, SessionSlot&,
                                                    CommandScope&) {
  {
    // Counted and signalled before any wait, so a test can see a control begin while it is still
    // held.
    quorvane::MutexLock lock(mutex_);
    ++controls_begun_;
    changed_.notify_all();
  }
  co_await fake_wait(control_delay, false);
  co_await controls_.pass();
  // Recorded only after both waits: a held control has begun but is not yet in calls().
  record(fmt::format("control {} {}", action_text(action), argument));
}

bool ScriptedPlaybackWork::session_usable(const SessionSlot& slot) {
  // Unlike RecordingPlayback, no player is required in the slot.
  return slot.session && !slot.session->is_invalid();
}

void ScriptedPlaybackWork::start_player(std::shared_ptr<ServiceSession> session, SessionSlot& slot) {
  record("start_player");
  // Only the session is set; after install's drop the slot's player stays null.
  slot.session = std::move(session);
}

// The position comes from the engine state's now-playing record, not from any opened stream.
std::uint32_t ScriptedPlaybackWork::playback_position() { return context_.state.now_playing().position_ms; }

NowPlayingRecord ScriptedPlaybackWork::now_playing_snapshot() { return context_.state.now_playing(); }

// ---- The bundle ----------------------------------------------------------------

WorkFactory scripted_work_factory(ScriptedWork& out) {
  // Captures out by reference, so the ScriptedWork must outlive every engine build; each build
  // overwrites it with the newest doubles.
  return [&out](EngineContext& context) {
    auto session = std::make_unique<ScriptedSessionLifecycle>(context);
    auto queries = std::make_unique<ScriptedQueryWork>();
    auto playback = std::make_unique<ScriptedPlaybackWork>(context);
    // Raw pointers are taken before the unique_ptrs move into the returned EngineWork, which owns
    // the doubles.
    out = ScriptedWork{session.get(), queries.get(), playback.get()};
    return EngineWork{std::move(session), std::move(queries), std::move(playback)};
  };
}

}  // namespace qs::testkit
