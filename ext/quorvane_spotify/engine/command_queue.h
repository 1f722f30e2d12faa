// The engine's command queue: any number of senders, one receiver (the engine
// thread), unbounded, first in first out.
//
// Threading: every member may be called from any thread.
#pragma once

#include <deque>
#include <optional>

#include "common/mutex.h"
#include "engine/engine_command.h"

namespace qs {

class CommandQueue {
 public:
  // Queues the command; once the queue is closed, drops it instead (a round
  // trip's reply slot goes with it, which ends the export's wait) and answers false.
  bool push(EngineCommand command);

  // The next command, waiting for one; none once the queue is closed.
  std::optional<EngineCommand> pop();

  // Refuses every later command and drops the queued ones.
  void close();

 private:
  quorvane::Mutex mutex_;
  quorvane::CondVar ready_;
  std::deque<EngineCommand> commands_ QUORVANE_GUARDED_BY(mutex_);
  bool closed_ QUORVANE_GUARDED_BY(mutex_) = false;
};

}  // namespace qs
