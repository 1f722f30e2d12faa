// The streaming library's lock: std::mutex with Clang's thread-safety
// attributes, so that the compiler checks which lock guards which field and
// in which order locks nest:
//
//   Mutex mutex_;
//   Mutex queue_mutex_ QS_ACQUIRED_AFTER(mutex_);
//   bool ready_ QS_GUARDED_BY(mutex_) = false;
//   CondVar ready_changed_;
//
//   void wait_until_ready() {
//     MutexLock lock(mutex_);
//     ready_changed_.wait(mutex_, [this]() QS_REQUIRES(mutex_) { return ready_; });
//   }
//
// Clang checks the attributes with -Wthread-safety; GCC has no such analysis
// and the macros expand to nothing there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <mutex>
#include <shared_mutex>
#include <utility>

#if defined(__clang__)
#define QS_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define QS_THREAD_ANNOTATION_(x)
#endif

#define QS_CAPABILITY(name) QS_THREAD_ANNOTATION_(capability(name))
#define QS_SCOPED_CAPABILITY QS_THREAD_ANNOTATION_(scoped_lockable)
#define QS_GUARDED_BY(mutex) QS_THREAD_ANNOTATION_(guarded_by(mutex))
#define QS_PT_GUARDED_BY(mutex) QS_THREAD_ANNOTATION_(pt_guarded_by(mutex))
#define QS_ACQUIRED_AFTER(...) QS_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))
#define QS_ACQUIRED_BEFORE(...) QS_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define QS_REQUIRES(...) QS_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define QS_EXCLUDES(...) QS_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define QS_ACQUIRE(...) QS_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define QS_RELEASE(...) QS_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define QS_TRY_ACQUIRE(...) QS_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define QS_ACQUIRE_SHARED(...) QS_THREAD_ANNOTATION_(acquire_shared_capability(__VA_ARGS__))
#define QS_RELEASE_SHARED(...) QS_THREAD_ANNOTATION_(release_shared_capability(__VA_ARGS__))
#define QS_REQUIRES_SHARED(...) QS_THREAD_ANNOTATION_(requires_shared_capability(__VA_ARGS__))

namespace qs {

class QS_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() QS_ACQUIRE() { mutex_.lock(); }
  void unlock() QS_RELEASE() { mutex_.unlock(); }
  bool try_lock() QS_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for the scope.
class QS_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) QS_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() QS_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A read-write lock: many readers or one writer.
class QS_CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() QS_ACQUIRE() { mutex_.lock(); }
  void unlock() QS_RELEASE() { mutex_.unlock(); }
  void lock_shared() QS_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() QS_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a SharedMutex for writing for the scope.
class QS_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) QS_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() QS_RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex for reading for the scope.
class QS_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) QS_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
  ~ReaderLock() QS_RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// A condition variable waited on with a Mutex held; the wait releases it and
// takes it again before `ready` is read. `ready` reads guarded fields, so it is
// declared QS_REQUIRES(mutex) as in the example above.
class CondVar {
 public:
  template <typename Predicate>
  void wait(Mutex& mutex, Predicate ready) QS_REQUIRES(mutex) {
    condition_.wait(mutex, std::move(ready));
  }
  // False when `timeout` passed with `ready` still false.
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(Mutex& mutex, std::chrono::duration<Rep, Period> timeout, Predicate ready)
      QS_REQUIRES(mutex) {
    return condition_.wait_for(mutex, timeout, std::move(ready));
  }
  // The same, also ended when `stop` is requested; `ready`'s value at the end.
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(Mutex& mutex, std::stop_token stop, std::chrono::duration<Rep, Period> timeout, Predicate ready)
      QS_REQUIRES(mutex) {
    return condition_.wait_for(mutex, std::move(stop), timeout, std::move(ready));
  }

  void notify_one() noexcept { condition_.notify_one(); }
  void notify_all() noexcept { condition_.notify_all(); }

 private:
  std::condition_variable_any condition_;
};

}  // namespace qs
