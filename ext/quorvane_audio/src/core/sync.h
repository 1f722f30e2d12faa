// Small threading helpers of the engine.
#pragma once

#include "common/mutex.h"

namespace qa {

// An auto-resetting wake event: one wait consumes one signal.
class WakeEvent {
 public:
  void signal();
  // Sleeps while unsignalled, at most `milliseconds`; then clears the signal.
  void wait(int milliseconds);

 private:
  quorvane::Mutex lock_;  // a leaf of the lock order: nothing is taken inside it
  quorvane::CondVar condition_;
  bool signalled_ QUORVANE_GUARDED_BY(lock_) = false;
};

// Seconds on a monotonic high-resolution clock.
double clock_seconds();

}  // namespace qa
