// Scripted doubles of the engine's three parts, for tests of the dispatcher
// and the engine: each call takes the next step of its script (or the default
// once the script is used up) and is recorded as a short text.
//
//   ScriptedQueryWork* queries = ...;
//   queries->script({{QueryStep::kNetworkProblem}, {QueryStep::kAnswer}});
//   // the first query meets a network problem, the retry answers track_rows
//
// Threading: every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/mutex.h"
#include "engine/engine_context.h"
#include "engine/playback_work.h"
#include "engine/query_work.h"
#include "engine/session_lifecycle.h"

namespace qs::testkit {

// Where a scripted call waits while the test holds it (at most 30 s, so that
// a broken test ends), polling on the runtime's clock so that the held
// command keeps no runtime thread from its other work.
class CallGate {
 public:
  void hold() { set(true); }
  void release() { set(false); }
  asio::awaitable<void> pass() const;

 private:
  void set(bool held);
  bool held() const;

  mutable quorvane::Mutex mutex_;
  bool held_ QUORVANE_GUARDED_BY(mutex_) = false;
};

// One call of a scripted query: what it gives, after an optional wait on the
// runtime's clock (the wait is cancellable; `kThrow` throws a runtime_error).
struct QueryStep {
  enum Kind { kAnswer, kNothing, kNetworkProblem, kThrow };
  Kind kind = kAnswer;
  std::chrono::milliseconds delay{0};
};

class ScriptedQueryWork final : public QueryWork {
 public:
  // Steps for the coming calls, in order; afterwards every call answers.
  void script(std::initializer_list<QueryStep> steps);
  // From `hold_answers` until `release_answers`, a call waits after its
  // step's wait (CallGate): the engine stays on that command meanwhile.
  void hold_answers() { answers_.hold(); }
  void release_answers() { answers_.release(); }
  // Calls so far: "search {query} {limit}", "library {limit}", "playlists {limit}",
  // "playlist_tracks {uri} {limit}", "track_radio {uri} {limit}",
  // "search_typed {query} {limit}", "show|artist|album {uri} {limit}", "fill {uri}".
  std::vector<std::string> calls() const;
  // The latch each call was given, in call order.
  std::vector<std::shared_ptr<NetworkLatch>> latches() const;

  // Answering calls give one row or record each, named "Answer".
  ScriptedQueryWork();

  // What an answering call gives.
  std::vector<TrackRecord> track_rows;
  std::vector<NamedRecord> named_rows;
  std::vector<SearchRowRecord> search_rows;
  CollectionRecord collection;
  ArtistRecord artist_record;

  QueryResult<std::vector<TrackRecord>> search(QueryCall call, std::string query,
                                               std::uint64_t limit) override;
  QueryResult<std::vector<TrackRecord>> library(QueryCall call, std::uint64_t limit) override;
  QueryResult<std::vector<NamedRecord>> playlists(QueryCall call, std::uint64_t limit) override;
  QueryResult<std::vector<TrackRecord>> playlist_tracks(QueryCall call, std::string uri,
                                                        std::uint64_t limit) override;
  QueryResult<std::vector<TrackRecord>> track_radio(QueryCall call, std::string uri,
                                                    std::uint64_t limit) override;
  QueryResult<std::vector<SearchRowRecord>> search_typed(QueryCall call, std::string query,
                                                         std::uint64_t limit) override;
  QueryResult<CollectionRecord> show(QueryCall call, std::string uri, std::uint64_t limit) override;
  QueryResult<ArtistRecord> artist(QueryCall call, std::string uri, std::uint64_t limit) override;
  QueryResult<CollectionRecord> album(QueryCall call, std::string uri, std::uint64_t limit) override;
  void fill_now_playing(std::shared_ptr<ServiceSession> session, std::string uri) override;

 private:
  template <typename T>
  QueryResult<T> run(std::string call_text, QueryCall call, T answer);

  CallGate answers_;
  mutable quorvane::Mutex mutex_;
  std::deque<QueryStep> steps_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<std::string> calls_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<NetworkLatch>> latches_ QUORVANE_GUARDED_BY(mutex_);
};

// One scripted check: usable, re-established, or a failure.
using ScriptedCheck = std::variant<SessionReadiness, KnownFailure>;

// The session's life as a script: checks and connections answer in order;
// once the scripts are used up a check answers usable (re-established after
// connecting, when the slot is empty) and a connection succeeds. A connection that succeeds (or a check
// answering re-established) puts `next_session()` into the slot and sets the login state Ok; failures set the
// state as the real ones do (kRejected, kNoPremium, kNotLoggedIn).
class ScriptedSessionLifecycle final : public SessionLifecycle {
 public:
  explicit ScriptedSessionLifecycle(EngineContext& context) : context_(context) {}

  void script_checks(std::initializer_list<ScriptedCheck> checks);
  // The coming connections fail with these, in order.
  void script_connect_failures(std::initializer_list<KnownFailure> failures);
  // Makes the sessions that connections install (by default sessions that
  // stay alive and answer nothing).
  void set_session_maker(std::function<std::shared_ptr<ServiceSession>()> maker);
  // What `has_stored_credentials` answers (false by default).
  void set_stored_credentials(bool stored) { stored_credentials_ = stored; }
  // "ensure {mode}", "connect {mode}[ browser]", "drop", "clear credentials";
  // modes read "current", "at {ms}", "none".
  std::vector<std::string> calls() const;

  asio::awaitable<SessionCheck> ensure_session(ResumeMode mode, SessionSlot& slot) override;
  asio::awaitable<ConnectOutcome> connect_session(ResumeMode mode, SessionSlot& slot,
                                                  bool browser_allowed) override;
  void drop_session(SessionSlot& slot) override;
  void clear_stored_credentials() override;
  bool has_stored_credentials() const override { return stored_credentials_.load(); }

 private:
  void install(SessionSlot& slot);
  void record(std::string call);

  EngineContext& context_;
  mutable quorvane::Mutex mutex_;
  std::deque<SessionCheck> checks_ QUORVANE_GUARDED_BY(mutex_);
  std::deque<ConnectOutcome> connects_ QUORVANE_GUARDED_BY(mutex_);
  std::function<std::shared_ptr<ServiceSession>()> session_maker_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<std::string> calls_ QUORVANE_GUARDED_BY(mutex_);
  std::atomic<bool> stored_credentials_{false};
};

// Playback as a script: Open answers `open_feed` (null: nothing) after
// `open_delay`, Control waits `control_delay`, and while controls are held
// until they are released; both are recorded, Control once its waits are
// over. The session is usable while the slot holds a session that is not
// invalid.
class ScriptedPlaybackWork final : public PlaybackWork {
 public:
  explicit ScriptedPlaybackWork(EngineContext& context) : context_(context) {}

  std::shared_ptr<PcmFeed> open_feed;
  std::chrono::milliseconds open_delay{0};
  std::chrono::milliseconds control_delay{0};
  // "open {uri} {start}", "control {action} {argument}", "start_player".
  std::vector<std::string> calls() const;
  // From `hold_controls` until `release_controls`, a Control waits before it
  // ends (CallGate).
  void hold_controls() { controls_.hold(); }
  void release_controls() { controls_.release(); }
  // Waits until `count` Controls have begun, at most `limit`; whether they had.
  bool await_controls_begun(int count, std::chrono::milliseconds limit) const;

  asio::awaitable<std::shared_ptr<PcmFeed>> open_stream(std::string uri, std::uint32_t start_ms,
                                                        SessionSlot& slot, CommandScope& scope) override;
  asio::awaitable<void> control(ControlAction action, std::int64_t argument, SessionSlot& slot,
                                CommandScope& scope) override;
  bool session_usable(const SessionSlot& slot) override;
  void start_player(std::shared_ptr<ServiceSession> session, SessionSlot& slot) override;
  void retarget_sink(std::shared_ptr<PcmFeed>) override {}
  void release_sink_target() override {}
  std::uint32_t playback_position() override;
  NowPlayingRecord now_playing_snapshot() override;

 private:
  void record(std::string call);

  EngineContext& context_;
  CallGate controls_;
  mutable quorvane::Mutex mutex_;
  mutable quorvane::CondVar changed_;
  std::vector<std::string> calls_ QUORVANE_GUARDED_BY(mutex_);
  int controls_begun_ QUORVANE_GUARDED_BY(mutex_) = 0;
};

// The three doubles, built for an engine, and where to find them afterwards.
struct ScriptedWork {
  ScriptedSessionLifecycle* session = nullptr;
  ScriptedQueryWork* queries = nullptr;
  ScriptedPlaybackWork* playback = nullptr;
};

// A factory for EngineOptions::work that fills `out` with the doubles it makes.
WorkFactory scripted_work_factory(ScriptedWork& out);

}  // namespace qs::testkit
