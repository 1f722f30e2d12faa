#include "session/base/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qs {
namespace {

using namespace std::chrono_literals;

// Two locks in their declared order, a guarded field and its condition; the
// Clang check of this file holds the annotations to what the code does.
struct Handoff {
  Mutex outer;
  Mutex inner QS_ACQUIRED_AFTER(outer);
  int value QS_GUARDED_BY(inner) = 0;
  CondVar value_changed;

  void publish(int next) QS_EXCLUDES(outer, inner) {
    MutexLock outer_lock(outer);
    MutexLock inner_lock(inner);
    value = next;
    value_changed.notify_all();
  }

  bool wait_for_value(int expected) QS_EXCLUDES(inner) {
    MutexLock lock(inner);
    return value_changed.wait_for(inner, 10s, [&]() QS_REQUIRES(inner) { return value == expected; });
  }
};

TEST(Mutex, AWaiterWakesWhenAnotherThreadChangesTheGuardedValue) {
  Handoff handoff;
  std::thread publisher([&handoff] { handoff.publish(7); });
  EXPECT_TRUE(handoff.wait_for_value(7));
  publisher.join();
}

}  // namespace
}  // namespace qs
