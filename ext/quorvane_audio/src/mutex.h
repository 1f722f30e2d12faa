// The engine's lock: std::mutex with Clang's thread-safety attributes, so
// that the compiler checks which lock guards which field and in which order
// locks nest (the order is written in lock_order.h):
//
//   Mutex lock;
//   bool ready QA_GUARDED_BY(lock) = false;
//   CondVar ready_changed;
//
//   void wait_until_ready() {
//     MutexLock guard(lock);
//     ready_changed.wait(lock, [this]() QA_REQUIRES(lock) { return ready; });
//   }
//
// Clang checks the attributes with -Wthread-safety; GCC has no such analysis
// and the macros expand to nothing there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define QA_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define QA_THREAD_ANNOTATION_(x)
#endif

#define QA_CAPABILITY(name) QA_THREAD_ANNOTATION_(capability(name))
#define QA_SCOPED_CAPABILITY QA_THREAD_ANNOTATION_(scoped_lockable)
#define QA_GUARDED_BY(mutex) QA_THREAD_ANNOTATION_(guarded_by(mutex))
#define QA_ACQUIRED_AFTER(...) QA_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))
#define QA_ACQUIRED_BEFORE(...) QA_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define QA_REQUIRES(...) QA_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define QA_ACQUIRE(...) QA_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define QA_RELEASE(...) QA_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define QA_TRY_ACQUIRE(...) QA_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
// For the few places whose rule the analysis cannot express; each says why.
#define QA_NO_THREAD_SAFETY_ANALYSIS QA_THREAD_ANNOTATION_(no_thread_safety_analysis)

namespace qa {

class QA_CAPABILITY("mutex") Mutex {
 public:
  // For the engine-wide locks (lock_order.h): threads still running at exit
  // may take them, so they are never destroyed.
  enum NeverDestroyed { kNeverDestroyed };

  Mutex() : mutex_() {}
  explicit Mutex(NeverDestroyed) : mutex_(), destroy_(false) {}
  ~Mutex() {
    if (destroy_) mutex_.~mutex();
  }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() QA_ACQUIRE() { mutex_.lock(); }
  void unlock() QA_RELEASE() { mutex_.unlock(); }
  bool try_lock() QA_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  union {
    std::mutex mutex_;
  };
  const bool destroy_ = true;
};

// Holds a Mutex for the scope.
class QA_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) QA_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() QA_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A condition variable waited on with a Mutex held; the wait releases it and
// takes it again before `ready` is read. `ready` reads guarded fields, so it is
// declared QA_REQUIRES(mutex) as in the example above.
class CondVar {
 public:
  template <typename Predicate>
  void wait(Mutex& mutex, Predicate ready) QA_REQUIRES(mutex) {
    condition_.wait(mutex, std::move(ready));
  }
  // False when `timeout` passed with `ready` still false.
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(Mutex& mutex, std::chrono::duration<Rep, Period> timeout, Predicate ready) QA_REQUIRES(mutex) {
    return condition_.wait_for(mutex, timeout, std::move(ready));
  }
  // False when `deadline` passed with `ready` still false.
  template <typename Clock, typename Duration, typename Predicate>
  bool wait_until(Mutex& mutex, std::chrono::time_point<Clock, Duration> deadline, Predicate ready)
      QA_REQUIRES(mutex) {
    return condition_.wait_until(mutex, deadline, std::move(ready));
  }

  void notify_one() noexcept { condition_.notify_one(); }
  void notify_all() noexcept { condition_.notify_all(); }

 private:
  std::condition_variable_any condition_;
};

}  // namespace qa
