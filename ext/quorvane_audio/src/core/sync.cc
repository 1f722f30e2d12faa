/*
 * A wake event built from a flag under a leaf mutex and a condition variable, plus the engine's
 * monotonic clock.
 */
#include "src/core/sync.h"

#include <chrono>

namespace qa {

void WakeEvent::signal() {
  {
    quorvane::MutexLock guard(lock_);
    signalled_ = true;
  }
  // Notified after the lock is left, so woken waiters need not block on it.
  condition_.notify_all();
}

void WakeEvent::wait(int milliseconds) {
  quorvane::MutexLock guard(lock_);
  condition_.wait_for(lock_, std::chrono::milliseconds(milliseconds), [this]() QUORVANE_REQUIRES(lock_) { return signalled_; });
  signalled_ = false;
}

double clock_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace qa
