/*
 * Implements AsyncSemaphore as a thin handle over a shared State. The State holds the free-permit
 * count, a closed flag and a FIFO deque of parked waits, all under the Waitable mutex. Each Permit
 * holds the same State, so permits can outlive the handle. Destroying a Permit calls release,
 * which hands the permit straight to the oldest parked wait, or else raises the count.
 * Asynchronous acquires run through the Waitable hooks: admit decides at start, settle decides
 * what a woken wait takes, and forfeit gives back a permit granted to a cancelled or abandoned
 * wait.
 */
#include "base/async_semaphore.h"

#include <algorithm>

namespace qs {

// Moving into a temporary and swapping releases this permit's old State when `moved` is destroyed
// on return; a self-move leaves the permit held.
AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  Permit moved(std::move(other));
  std::swap(state_, moved.state_);
  return *this;
}

AsyncSemaphore::Permit::~Permit() {
  if (state_) state_->release();
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<State>(permits)) {}

AsyncSemaphore::~AsyncSemaphore() { state_->close(); }

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() { return state_->try_acquire(); }

std::size_t AsyncSemaphore::available() const { return state_->available(); }

void AsyncSemaphore::close() { state_->close(); }

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::State::try_acquire() {
  quorvane::MutexLock lock(mutex_);
  // A closed semaphore refuses even while permits are free.
  if (closed_ || permits_ == 0 || !waiting_.empty()) return std::nullopt;
  --permits_;
  return Permit(std::static_pointer_cast<State>(shared_from_this()));
}

std::size_t AsyncSemaphore::State::available() {
  quorvane::MutexLock lock(mutex_);
  return permits_;
}

void AsyncSemaphore::State::release() {
  Wakeups wakeups;
  {
    quorvane::MutexLock lock(mutex_);
    release_locked(wakeups);
  }
  post_all(wakeups);
}

void AsyncSemaphore::State::close() {
  Wakeups wakeups;
  {
    quorvane::MutexLock lock(mutex_);
    closed_ = true;
    for (auto& wait : waiting_) wake(wait, wakeups);
    waiting_.clear();
  }
  post_all(wakeups);
}

bool AsyncSemaphore::State::admit(const std::shared_ptr<WaitType>& wait) {
  // Closed completes the wait at once without a grant, so settle reports semaphore_closed_error.
  if (closed_) return true;
  if (permits_ > 0 && waiting_.empty()) {
    --permits_;
    wait->granted = true;
    return true;
  }
  waiting_.push_back(wait);
  return false;
}

void AsyncSemaphore::State::unpark(WaitType& wait) {
  std::erase_if(waiting_, [&wait](const auto& parked) { return parked.get() == &wait; });
}

AsyncSemaphore::State::Outcome AsyncSemaphore::State::settle(WaitType& wait, Wakeups& wakeups) {
  if (wait.cancel_requested) {
    forfeit(wait, wakeups);
    return {kit_detail::cancelled_wait(), fail(Error(ErrorKind::kCancelled, "cancelled"))};
  }
  // A woken wait with no grant and no cancellation was woken by close or admitted after it.
  if (!wait.granted) return {std::error_code(), fail(semaphore_closed_error())};
  // The grant now lives in the returned Permit, which gives it back when destroyed.
  wait.granted = false;
  return {std::error_code(), Permit(std::static_pointer_cast<State>(shared_from_this()))};
}

void AsyncSemaphore::State::forfeit(WaitType& wait, Wakeups& wakeups) {
  if (!wait.granted) return;
  wait.granted = false;
  release_locked(wakeups);
}

void AsyncSemaphore::State::release_locked(Wakeups& wakeups) {
  if (!waiting_.empty()) {
    // The permit passes to the oldest waiter without touching permits_; for example, with waiters
    // a and b and a count of 0, a release grants a and the count stays 0.
    std::shared_ptr<WaitType> next = std::move(waiting_.front());
    waiting_.pop_front();
    next->granted = true;
    wake(next, wakeups);
    return;
  }
  ++permits_;
}

}  // namespace qs
