// Small threading helpers of the engine.
#pragma once

#include "mutex.h"

namespace qa {

// An auto-resetting wake event: one wait consumes one signal.
class WakeEvent {
 public:
  void signal();
  // Sleeps while unsignalled, at most `milliseconds`; then clears the signal.
  void wait(int milliseconds);

 private:
  Mutex lock_;  // a leaf of the lock order: nothing is taken inside it
  CondVar condition_;
  bool signalled_ QA_GUARDED_BY(lock_) = false;
};

// Seconds on a monotonic high-resolution clock.
double clock_seconds();

}  // namespace qa
