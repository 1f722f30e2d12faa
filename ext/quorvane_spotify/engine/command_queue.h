// The engine's command queue: any number of senders, unbounded, first in
// first out, with one consumer at a time. The consumer is a drain that the
// queue starts (on the engine's runtime) when a command arrives while none
// runs; the drain takes commands until the queue is empty, so commands are
// handled one at a time in arrival order, and a round trip crosses from the
// export's thread to the runtime and back, not through a third thread.
//
// Threading: every member may be called from any thread.
#pragma once

#include <deque>
#include <functional>
#include <optional>

#include "common/mutex.h"
#include "engine/engine_command.h"

namespace qs {

class CommandQueue {
 public:
  using DrainStarter = std::function<void()>;

  // Queues the command and starts a drain when none runs; once the queue is
  // closed, drops it instead (a round trip's reply slot goes with it, which
  // ends the export's wait) and answers false.
  bool push(EngineCommand command);

  // From now on a command that finds no drain running starts one with
  // `start`; commands queued before start one at once. Called once.
  void serve(DrainStarter start);

  // For the running drain: the next command, or none once the queue is empty
  // or closed, and the drain has then ended.
  std::optional<EngineCommand> next();

  // Waits until the queue is closed and no drain runs any more.
  void wait_until_closed_and_idle();

  // Refuses every later command and drops the queued ones; a command being
  // handled runs to its end.
  void close();

 private:
  bool claim_drain() QUORVANE_REQUIRES(mutex_);

  quorvane::Mutex mutex_;
  quorvane::CondVar idle_;
  std::deque<EngineCommand> commands_ QUORVANE_GUARDED_BY(mutex_);
  bool draining_ QUORVANE_GUARDED_BY(mutex_) = false;
  bool closed_ QUORVANE_GUARDED_BY(mutex_) = false;
  // Set once by serve() before any drain can be claimed, so whoever claimed a
  // drain may call it without the lock.
  DrainStarter start_drain_;
};

}  // namespace qs
