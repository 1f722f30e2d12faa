// A clock for the player that moves only when a test moves it.
//
// Threading: any thread may read or move it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "playback/player/player_state.h"

namespace qs::testkit {

class ManualClock {
 public:
  PlayerClock::time_point now() const {
    return PlayerClock::time_point(PlayerClock::duration(ticks_.load(std::memory_order_acquire)));
  }
  void advance(PlayerClock::duration by) { ticks_.fetch_add(by.count(), std::memory_order_acq_rel); }

  // The clock as the player takes it; shares this clock's time.
  static std::function<PlayerClock::time_point()> reader(const std::shared_ptr<ManualClock>& clock) {
    return [clock] { return clock->now(); };
  }

 private:
  // Starts well after the epoch, so the player may subtract positions from it.
  std::atomic<PlayerClock::rep> ticks_{std::chrono::duration_cast<PlayerClock::duration>(std::chrono::hours(1000)).count()};
};

}  // namespace qs::testkit
