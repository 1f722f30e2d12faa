/*
 * Implements the auto-resetting wake event with a mutex, a condition variable and a flag, and a
 * monotonic clock in seconds.
 */
#include "sync.h"

#include <chrono>

namespace qa {

void WakeEvent::signal() {
  {
    std::lock_guard guard(lock_);
    signalled_ = true;
  }
  // Notified after the lock is released; the flag keeps a signal given before the wait from being
  // lost.
  condition_.notify_all();
}

void WakeEvent::wait(int milliseconds) {
  std::unique_lock guard(lock_);
  condition_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return signalled_; });
  // Cleared on wake or on timeout alike, so each signal releases one wait.
  signalled_ = false;
}

double clock_seconds() {
  using namespace std::chrono;
  // The steady clock's epoch is arbitrary: only differences between readings mean anything.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace qa
