// The lock of every component: std::mutex with Clang's thread-safety
// attributes, so that the compiler checks which lock guards which field and in
// which order locks nest:
//
//   quorvane::Mutex mutex_;
//   quorvane::Mutex queue_mutex_ QUORVANE_ACQUIRED_AFTER(mutex_);
//   bool ready_ QUORVANE_GUARDED_BY(mutex_) = false;
//   quorvane::CondVar ready_changed_;
//
//   void wait_until_ready() {
//     quorvane::MutexLock lock(mutex_);
//     ready_changed_.wait(mutex_, [this]() QUORVANE_REQUIRES(mutex_) { return ready_; });
//   }
//
// Clang checks the attributes with -Wthread-safety (-Wthread-safety-beta adds
// the order); GCC has no such analysis and the macros expand to nothing there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <utility>

#if defined(__clang__)
#define QUORVANE_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define QUORVANE_THREAD_ANNOTATION_(x)
#endif

#define QUORVANE_CAPABILITY(name) QUORVANE_THREAD_ANNOTATION_(capability(name))
#define QUORVANE_SCOPED_CAPABILITY QUORVANE_THREAD_ANNOTATION_(scoped_lockable)
#define QUORVANE_GUARDED_BY(mutex) QUORVANE_THREAD_ANNOTATION_(guarded_by(mutex))
#define QUORVANE_PT_GUARDED_BY(mutex) QUORVANE_THREAD_ANNOTATION_(pt_guarded_by(mutex))
#define QUORVANE_ACQUIRED_AFTER(...) QUORVANE_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))
#define QUORVANE_ACQUIRED_BEFORE(...) QUORVANE_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define QUORVANE_REQUIRES(...) QUORVANE_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define QUORVANE_REQUIRES_SHARED(...) QUORVANE_THREAD_ANNOTATION_(requires_shared_capability(__VA_ARGS__))
#define QUORVANE_EXCLUDES(...) QUORVANE_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define QUORVANE_ACQUIRE(...) QUORVANE_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define QUORVANE_ACQUIRE_SHARED(...) QUORVANE_THREAD_ANNOTATION_(acquire_shared_capability(__VA_ARGS__))
#define QUORVANE_RELEASE(...) QUORVANE_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define QUORVANE_RELEASE_SHARED(...) QUORVANE_THREAD_ANNOTATION_(release_shared_capability(__VA_ARGS__))
#define QUORVANE_TRY_ACQUIRE(...) QUORVANE_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define QUORVANE_ASSERT_CAPABILITY(x) QUORVANE_THREAD_ANNOTATION_(assert_capability(x))
// For the few places whose rule the analysis cannot express; each says why.
#define QUORVANE_NO_THREAD_SAFETY_ANALYSIS QUORVANE_THREAD_ANNOTATION_(no_thread_safety_analysis)

namespace quorvane {

class QUORVANE_CAPABILITY("mutex") Mutex {
 public:
  // For locks that threads still running at exit may take: such a lock is
  // never destroyed.
  enum NeverDestroyed { kNeverDestroyed };

  Mutex() : mutex_() {}
  explicit Mutex(NeverDestroyed) : mutex_(), destroy_(false) {}
  ~Mutex() {
    if (destroy_) mutex_.~mutex();
  }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() QUORVANE_ACQUIRE() { mutex_.lock(); }
  void unlock() QUORVANE_RELEASE() { mutex_.unlock(); }
  bool try_lock() QUORVANE_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis that the caller holds the lock, where it cannot see
  // the lock taken (a callback run by a function that holds it); does nothing
  // at run time.
  void assert_held() const QUORVANE_ASSERT_CAPABILITY(this) {}

 private:
  union {
    std::mutex mutex_;
  };
  const bool destroy_ = true;
};

// Holds a Mutex for the scope.
class QUORVANE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) QUORVANE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() QUORVANE_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A read-write lock: many readers or one writer.
class QUORVANE_CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() QUORVANE_ACQUIRE() { mutex_.lock(); }
  void unlock() QUORVANE_RELEASE() { mutex_.unlock(); }
  void lock_shared() QUORVANE_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() QUORVANE_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a SharedMutex for writing for the scope.
class QUORVANE_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) QUORVANE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() QUORVANE_RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex for reading for the scope.
class QUORVANE_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) QUORVANE_ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReaderLock() QUORVANE_RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// A condition variable waited on with a Mutex held; the wait releases it and
// takes it again before `ready` is read. `ready` reads guarded fields, so it is
// declared QUORVANE_REQUIRES(mutex) as in the example above.
class CondVar {
 public:
  template <typename Predicate>
  void wait(Mutex& mutex, Predicate ready) QUORVANE_REQUIRES(mutex) {
    condition_.wait(mutex, std::move(ready));
  }
  // False when `timeout` passed with `ready` still false.
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(Mutex& mutex, std::chrono::duration<Rep, Period> timeout, Predicate ready)
      QUORVANE_REQUIRES(mutex) {
    return condition_.wait_for(mutex, timeout, std::move(ready));
  }
  // The same, also ended when `stop` is requested; `ready`'s value at the end.
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(Mutex& mutex, std::stop_token stop, std::chrono::duration<Rep, Period> timeout,
                Predicate ready) QUORVANE_REQUIRES(mutex) {
    return condition_.wait_for(mutex, std::move(stop), timeout, std::move(ready));
  }
  // False when `deadline` passed with `ready` still false.
  template <typename Clock, typename Duration, typename Predicate>
  bool wait_until(Mutex& mutex, std::chrono::time_point<Clock, Duration> deadline, Predicate ready)
      QUORVANE_REQUIRES(mutex) {
    return condition_.wait_until(mutex, deadline, std::move(ready));
  }

  void notify_one() noexcept { condition_.notify_one(); }
  void notify_all() noexcept { condition_.notify_all(); }

 private:
  std::condition_variable_any condition_;
};

}  // namespace quorvane
