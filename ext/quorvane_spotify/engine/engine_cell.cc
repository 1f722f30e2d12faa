/*
 * Starts the engine on first call under the mutex, then returns the same engine.
 */
#include "engine/engine_cell.h"

namespace qs {

Engine& EngineCell::get() {
  quorvane::MutexLock lock(mutex_);
  // When start_ throws, engine_ stays null and the lock unwinds, so the next call tries again.
  if (!engine_) engine_ = start_();
  return *engine_;
}

}  // namespace qs
