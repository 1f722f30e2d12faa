// Small threading helpers of the engine.
#pragma once

#include <condition_variable>
#include <mutex>

namespace qa {

// An auto-resetting wake event: one wait consumes one signal.
class WakeEvent {
 public:
  void signal();
  // Sleeps while unsignalled, at most `milliseconds`; then clears the signal.
  void wait(int milliseconds);

 private:
  std::mutex lock_;  // guards signalled_
  std::condition_variable condition_;
  bool signalled_ = false;
};

// Seconds on a monotonic high-resolution clock.
double clock_seconds();

}  // namespace qa
