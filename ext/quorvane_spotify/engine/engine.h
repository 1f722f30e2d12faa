// The streaming engine: its queue of commands, handled one at a time, each to
// its end (network waits, retry and reply included), by a drain on the
// engine's runtime; the engine thread that builds and owns that runtime; the
// state it shares with the exports; and the round trip by which an export
// hands a command over and waits for the answer.
//
//   Engine engine(production_services(), EngineTimings{});
//   auto rows = engine.round_trip<std::vector<NamedRecord>>(
//       [&](auto reply) { return PlaylistsCommand{limit, std::move(reply)}; });
//
// Errors: the constructor throws std::system_error ("spotify-thread: …") when
// the system refuses the engine thread. When the runtime cannot be built, the
// engine logs "[spotify] asynchronous runtime failed: {error}", sets the login
// state Failed("runtime") and closes its queue: round trips then answer their
// default at once and posts are dropped. A fault while a command is handled is
// logged as "[spotify] internal fault while handling a command"; its export
// gets the default and the engine goes on with the next command.
//
// Threading: every member may be called from any thread. The destructor (for
// tests; the library's engine lives until the process ends) closes the queue
// and waits for the command in progress.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "engine/command_queue.h"
#include "engine/engine_command.h"
#include "engine/engine_context.h"
#include "engine/engine_runtime.h"
#include "engine/engine_state.h"
#include "engine/engine_timings.h"
#include "engine/reply_slot.h"
#include "engine/services.h"

namespace qs {

struct EngineOptions {
  WorkFactory work = make_engine_work;
  ThreadStarter start_thread = start_system_thread;
};

class Engine {
 public:
  Engine(Services services, EngineTimings timings, EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Queues a command without waiting; dropped when the queue is closed.
  void post(EngineCommand command) { queue_.push(std::move(command)); }
  // Queues a Control command. A relative seek holds the reads of the open
  // stream from now until its command has run (at most the timings' read
  // hold), so that nothing from before it is heard after it. It counts from
  // the audio the host has heard when it asked, however late the engine's
  // thread gets to it: what the host reads once the hold has run out is not
  // counted.
  void post_control(ControlAction action, std::int64_t argument);

  // Queues the command that `make_command(ReplySlot<T>)` builds and waits for
  // its answer, at most the reply limit from now; the empty answer T{} when
  // none comes.
  template <typename T, typename MakeCommand>
  T round_trip(MakeCommand make_command) {
    auto [slot, wait] = make_reply<T>();
    const auto queued_at = std::chrono::steady_clock::now();
    post(make_command(std::move(slot)));
    return wait.wait(queued_at, timings_.reply_slice, timings_.reply_limit);
  }

  EngineState& state() { return state_; }
  PlaybackWork& playback() { return *context_.work.playback; }
  const EngineTimings& timings() const { return timings_; }

 private:
  void run(std::promise<void>& started);

  EngineTimings timings_;
  Services services_;
  EngineState state_;
  EngineContext context_;
  ThreadStarter start_thread_;
  CommandQueue queue_;
  std::thread thread_;
};

}  // namespace qs
