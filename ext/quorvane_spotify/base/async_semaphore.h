// AsyncSemaphore: counting permits that tasks wait for, granted in FIFO order.
//
//   AsyncSemaphore slots(1);
//   Result<AsyncSemaphore::Permit> permit = co_await slots.acquire();
//   if (!permit) co_return fail(std::move(permit).error());  // closed
//   ... one task at a time here; the permit returns when `permit` goes
//
// A released permit goes straight to the longest waiting acquire, and
// try_acquire never overtakes a waiting one. After close(), waiting and later
// acquires fail with semaphore_closed_error() (ResourceExhausted, "semaphore
// closed"); permits already held stay valid. Destroying the semaphore closes it;
// permits may outlive it.
//
// `acquire` is an asio operation completing on the awaiting coroutine's
// executor. Any asio cancellation ends it with asio::error::operation_aborted,
// thrown under use_awaitable; a permit granted to a wait that is cancelled
// before it completes goes to the next waiter.
//
// Threading: every member may be called from any thread.
#pragma once

#include "base/async_wait.h"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include "base/error.h"

namespace qs {

class AsyncSemaphore {
  class State;

 public:
  // One permit; returned to the semaphore when destroyed.
  class Permit {
   public:
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();

   private:
    friend class AsyncSemaphore;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit AsyncSemaphore(std::size_t permits);
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;
  ~AsyncSemaphore();

  // A permit, or semaphore_closed_error() once closed.
  asio::awaitable<Result<Permit>> acquire();
  // The same for any completion token; signature void(std::error_code, Result<Permit>).
  template <typename CompletionToken>
  auto async_acquire(CompletionToken&& token);

  // A permit when one is free and nobody waits.
  std::optional<Permit> try_acquire();
  // Permits free now.
  std::size_t available() const;
  void close();

 private:

  std::shared_ptr<State> state_;
};

class AsyncSemaphore::State final : public kit_detail::Waitable<Result<AsyncSemaphore::Permit>> {
 public:
  explicit State(std::size_t permits) : permits_(permits) {}

  std::optional<Permit> try_acquire();
  std::size_t available();
  void release();
  void close();

 private:
  bool admit(const std::shared_ptr<WaitType>& wait) override QUORVANE_REQUIRES(mutex_);
  void unpark(WaitType& wait) override QUORVANE_REQUIRES(mutex_);
  Outcome settle(WaitType& wait, Wakeups& wakeups) override QUORVANE_REQUIRES(mutex_);
  void forfeit(WaitType& wait, Wakeups& wakeups) override QUORVANE_REQUIRES(mutex_);
  void release_locked(Wakeups& wakeups) QUORVANE_REQUIRES(mutex_);

  std::size_t permits_ QUORVANE_GUARDED_BY(mutex_);
  bool closed_ QUORVANE_GUARDED_BY(mutex_) = false;
  std::deque<std::shared_ptr<WaitType>> waiting_ QUORVANE_GUARDED_BY(mutex_);  // parked, oldest first
};

template <typename CompletionToken>
auto AsyncSemaphore::async_acquire(CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(std::error_code, Result<Permit>)>(
      [state = state_](auto handler) { state->start_wait(std::move(handler), 0); }, token);
}

inline asio::awaitable<Result<AsyncSemaphore::Permit>> AsyncSemaphore::acquire() {
  return async_acquire(asio::use_awaitable);
}

}  // namespace qs
