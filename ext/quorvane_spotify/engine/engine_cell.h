// The library's one engine, started by the first export that needs it.
// Concurrent first callers wait for one start; a start that fails (the system
// refused the engine thread) leaves the cell empty, so the next call tries
// again. The engine, once started, lives until the process ends.
//
// Threading: any thread.
#pragma once

#include <functional>
#include <memory>

#include "common/mutex.h"
#include "engine/engine.h"

namespace qs {

class EngineCell {
 public:
  using Start = std::function<std::unique_ptr<Engine>()>;
  explicit EngineCell(Start start) : start_(std::move(start)) {}

  // The engine, started now if needed; rethrows what a failed start throws.
  Engine& get();

 private:
  quorvane::Mutex mutex_;  // held through a start, so that concurrent first callers wait
  Start start_;
  std::unique_ptr<Engine> engine_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs
