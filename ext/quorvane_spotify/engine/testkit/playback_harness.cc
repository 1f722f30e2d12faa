/*
 * Builds the harness's engine from the library's playback work beside scripted session and query
 * work, and drives every call to completion on the harness runtime through run_on. The player
 * factory and runtime executors are set in the context before the work is made from it.
 */
#include "engine/testkit/playback_harness.h"

#include <gtest/gtest.h>

#include <utility>

#include "base/asio_coroutine_warnings.h"
#include "engine/testkit/run_on_runtime.h"

namespace qs::testkit {

WorkFactory work_with_library_playback(ScriptedWork& out) {
  return [&out](EngineContext& context) {
    auto session = std::make_unique<ScriptedSessionLifecycle>(context);
    auto queries = std::make_unique<ScriptedQueryWork>();
    // Raw pointers into work that the context then owns; they stay valid while context.work does.
    out = ScriptedWork{session.get(), queries.get(), nullptr};
    return EngineWork{std::move(session), std::move(queries), make_playback_work(context)};
  };
}

PlaybackHarness::PlaybackHarness(EngineTimings timings_in) : timings(timings_in) {
  services.player = FakePlayers::factory(players);
  context.runtime = runtime.executors();
  context.work = work_with_library_playback(work)(context);
  playback = context.work.playback.get();
}

PlaybackHarness::~PlaybackHarness() {
  // Stops the live stream first, so a player blocked in the sink can end. Clearing the slot then
  // drops the session and player while the runtime still runs.
  if (std::shared_ptr<PcmFeed> feed = state.current_stream()) feed->stop.store(true);
  slot = SessionSlot{};
}

void PlaybackHarness::log_in() {
  const ConnectOutcome outcome = run_on(runtime, work.session->connect_session(ResumeMode::none(), slot, false));
  EXPECT_TRUE(outcome.has_value());
}

std::shared_ptr<PcmFeed> PlaybackHarness::open(const std::string& uri, std::uint32_t start_ms, CommandScope scope) {
  return run_on(runtime, playback->open_stream(uri, start_ms, slot, scope));
}

void PlaybackHarness::control(ControlAction action, std::int64_t argument) {
  CommandScope scope;
  run_on(runtime, playback->control(action, argument, slot, scope));
}

FakePlayer& PlaybackHarness::player() { return *players->players().back(); }

FakeSession& PlaybackHarness::session() { return static_cast<FakeSession&>(*slot.session); }

}  // namespace qs::testkit
