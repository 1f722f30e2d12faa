// The library's playback over doubles: the scripted session's life and
// queries, fake players and fake sessions, on a runtime of the test's own.
// Commands run as the dispatcher runs them, one at a time, bounded in time.
//
//   PlaybackHarness h;
//   h.log_in();
//   std::shared_ptr<PcmFeed> feed = h.open("spotify:track:…", 0);
//   h.player().write_ramp(0, 4096, 1024);
//
// The destructor stops the current stream first, so that a fake player
// waiting in the sink can end.
//
// Threading: the harness belongs to the test's thread; the fakes may be
// watched from any thread.
#pragma once

#include <memory>
#include <string>

#include "engine/command_scope.h"
#include "engine/engine_context.h"
#include "engine/engine_runtime.h"
#include "engine/testkit/fake_player.h"
#include "engine/testkit/fake_session.h"
#include "engine/testkit/log_file.h"
#include "engine/testkit/scripted_work.h"

namespace qs::testkit {

// A factory for EngineOptions::work: the library's playback beside the
// scripted session's life and queries (`out.playback` stays null).
WorkFactory work_with_library_playback(ScriptedWork& out);

class PlaybackHarness {
 public:
  explicit PlaybackHarness(EngineTimings timings = {});
  ~PlaybackHarness();
  PlaybackHarness(const PlaybackHarness&) = delete;
  PlaybackHarness& operator=(const PlaybackHarness&) = delete;

  // Connects: a new FakeSession and a player started by the playback.
  void log_in();
  std::shared_ptr<PcmFeed> open(const std::string& uri, std::uint32_t start_ms,
                                CommandScope scope = CommandScope());
  void control(ControlAction action, std::int64_t argument);

  // The player started last, and the session it was given.
  FakePlayer& player();
  FakeSession& session();

  LogFile log;
  EngineTimings timings;
  std::shared_ptr<FakePlayers> players = std::make_shared<FakePlayers>();
  Services services;
  EngineState state;
  EngineContext context{state, services, timings, {}, {}};
  ScriptedWork work;
  PlaybackWork* playback = nullptr;
  // Declared after the context: the tasks it runs use the context's parts.
  EngineRuntime runtime{start_system_thread};
  // Declared last: its player (and the player's event task) go first.
  SessionSlot slot;
};

}  // namespace qs::testkit
