#include "common/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// Two locks in their declared order, a guarded field and its condition; the
// Clang check of this file holds the annotations to what the code does.
struct Handoff {
  Mutex outer;
  Mutex inner QUORVANE_ACQUIRED_AFTER(outer);
  int value QUORVANE_GUARDED_BY(inner) = 0;
  CondVar value_changed;

  void publish(int next) QUORVANE_EXCLUDES(outer, inner) {
    MutexLock outer_lock(outer);
    MutexLock inner_lock(inner);
    value = next;
    value_changed.notify_all();
  }

  bool wait_for_value(int expected) QUORVANE_EXCLUDES(inner) {
    MutexLock lock(inner);
    return value_changed.wait_for(inner, 10s, [&]() QUORVANE_REQUIRES(inner) { return value == expected; });
  }
};

TEST(Mutex, AWaiterWakesWhenAnotherThreadChangesTheGuardedValue) {
  Handoff handoff;
  std::thread publisher([&handoff] { handoff.publish(7); });
  EXPECT_TRUE(handoff.wait_for_value(7));
  publisher.join();
}

// Runs `callback` holding `handoff.inner`, as a helper that takes the lock
// for a callback it is given: the analysis does not follow the call.
template <typename Callback>
void with_inner_held(Handoff& handoff, Callback callback) QUORVANE_EXCLUDES(handoff.inner) {
  MutexLock lock(handoff.inner);
  callback();
}

// The Clang check holds the callback's reads to the lock it asserts.
TEST(Mutex, ACallbackRunUnderTheLockTellsTheAnalysisItIsHeld) {
  Handoff handoff;
  handoff.publish(3);
  int seen = 0;
  with_inner_held(handoff, [&] {
    handoff.inner.assert_held();
    seen = handoff.value;
  });
  EXPECT_EQ(seen, 3);
}

// A guarded record read under the shared lock and written under the
// exclusive one; the Clang check holds these annotations too.
struct Record {
  mutable SharedMutex mutex;
  int value QUORVANE_GUARDED_BY(mutex) = 0;

  int read() const QUORVANE_EXCLUDES(mutex) {
    ReaderLock lock(mutex);
    return value;
  }
  void write(int next) QUORVANE_EXCLUDES(mutex) {
    WriterLock lock(mutex);
    value = next;
  }
};

TEST(SharedMutex, ReadersShareTheLockAndAWriterWaitsForThem) {
  Record record;
  std::atomic<bool> written{false};
  std::thread writer;
  {
    ReaderLock held(record.mutex);
    // A second reader gets in beside the held lock.
    std::thread reader([&record] { EXPECT_EQ(record.read(), 0); });
    reader.join();
    writer = std::thread([&] {
      record.write(5);
      written = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(written);  // held for reading: the writer waits
  }
  writer.join();
  EXPECT_EQ(record.read(), 5);
}

}  // namespace
}  // namespace quorvane
