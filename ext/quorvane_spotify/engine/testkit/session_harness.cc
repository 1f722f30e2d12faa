/*
 * Gives the harness its recording playback double and runs the real session lifecycle against it.
 * The constructor wires state, services, timings and the runtime's executors into one context. It
 * then installs a RecordingPlayback and the lifecycle from make_session_lifecycle, built on the
 * harness's own credentials and browser login. connect, ensure and drop each run one lifecycle
 * coroutine on the runtime through run_on, blocking the test's thread until it ends or the time
 * limit aborts.
 */
#include "engine/testkit/session_harness.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "base/asio_coroutine_warnings.h"
#include "engine/testkit/run_on_runtime.h"

namespace qs::testkit {

std::vector<std::string> RecordingPlayback::calls() const {
  quorvane::MutexLock lock(mutex_);
  return calls_;
}

std::shared_ptr<PcmFeed> RecordingPlayback::retargeted() const {
  quorvane::MutexLock lock(mutex_);
  return retargeted_;
}

void RecordingPlayback::record(std::string call) {
  quorvane::MutexLock lock(mutex_);
  calls_.push_back(std::move(call));
}

asio::awaitable<std::shared_ptr<PcmFeed>> RecordingPlayback::open_stream(std::string, std::uint32_t,
                                                                         SessionSlot&, CommandScope&) {
  co_return nullptr;
}

asio::awaitable<void> RecordingPlayback::control(ControlAction, std::int64_t, SessionSlot&, CommandScope&) {
  co_return;
}

bool RecordingPlayback::session_usable(const SessionSlot& slot) {
  // Usable needs a player as well as a live session, so a slot holding only a session counts as
  // unusable.
  return slot.session && slot.player && !slot.session->is_invalid();
}

void RecordingPlayback::start_player(std::shared_ptr<ServiceSession> session, SessionSlot& slot) {
  record("start_player");
  // Each started session gets a new held player on the shared gate.
  slot.player = held_player(gate_);
  slot.session = std::move(session);
}

void RecordingPlayback::retarget_sink(std::shared_ptr<PcmFeed> feed) {
  // The record and the stored feed change under one lock, so calls() and retargeted() agree.
  quorvane::MutexLock lock(mutex_);
  calls_.push_back("retarget");
  retargeted_ = std::move(feed);
}

void RecordingPlayback::release_sink_target() { record("release_sink"); }

SessionHarness::SessionHarness(const EngineTimings& engine_timings, ThreadStarter start_thread)
    : timings(engine_timings),
      services{sessions, nullptr, nullptr, oauth, nullptr, {}},
      runtime(start_system_thread),
      context{state, services, timings, runtime.executors(), {}} {
  // The raw pointer is kept for test access before ownership moves into the context.
  auto recording = std::make_unique<RecordingPlayback>(state, gate);
  playback = recording.get();
  context.work.playback = std::move(recording);
  context.work.session = make_session_lifecycle(
      context, SessionLifecycleParts{&credentials, &browser, std::move(start_thread)});
}

SessionHarness::~SessionHarness() {
  // The slot's player may wait for the gate; the test has opened it by now.
  slot.player.reset();
  // The session is released after the player, the same order drop_session uses.
  slot.session.reset();
}

ConnectOutcome SessionHarness::connect(ResumeMode mode, bool browser_allowed) {
  return run_on(runtime, context.work.session->connect_session(mode, slot, browser_allowed));
}

SessionCheck SessionHarness::ensure(ResumeMode mode) {
  return run_on(runtime, context.work.session->ensure_session(mode, slot));
}

void SessionHarness::drop() {
  // drop_session is synchronous; wrapping it in a coroutine makes it run on a runtime worker, not
  // on the test's thread.
  auto dropping = [this]() -> asio::awaitable<void> {
    context.work.session->drop_session(slot);
    co_return;
  };
  run_on(runtime, dropping());
}

}  // namespace qs::testkit
