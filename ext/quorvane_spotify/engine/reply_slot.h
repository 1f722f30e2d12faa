// The one-use reply channel of a round trip. The command carries the
// ReplySlot (engine side); the export keeps the ReplyWait. Every round trip's
// empty answer is T{} (no rows, no record, no stream): a slot dropped
// unanswered (the command was dropped, or its handling failed) sends it, which
// ends the wait at once; a wait that gives up answers it too and marks the
// slot abandoned, so the engine can skip a command nobody waits for any more.
//
// Threading: the two ends may live on different threads; answering never waits.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

namespace qs {

template <typename T>
class ReplySlot {
 public:
  ReplySlot(std::promise<T> promise, std::shared_ptr<std::atomic<bool>> abandoned)
      : promise_(std::move(promise)), abandoned_(std::move(abandoned)) {}
  ReplySlot(ReplySlot&& other) noexcept
      : promise_(std::move(other.promise_)),
        abandoned_(std::move(other.abandoned_)),
        answered_(std::exchange(other.answered_, true)) {}
  ReplySlot& operator=(ReplySlot&&) = delete;
  // Unanswered, the slot sends the empty answer: a value, never a broken
  // promise, so that no exception object travels between threads.
  ~ReplySlot() {
    if (!answered_) promise_.set_value(T{});
  }

  // Sends the answer; an answer nobody waits for is dropped.
  void send(T value) {
    answered_ = true;
    promise_.set_value(std::move(value));
  }
  bool abandoned() const { return abandoned_->load(std::memory_order_acquire); }

 private:
  std::promise<T> promise_;
  std::shared_ptr<std::atomic<bool>> abandoned_;
  bool answered_ = false;
};

template <typename T>
class ReplyWait {
 public:
  ReplyWait(std::future<T> future, std::shared_ptr<std::atomic<bool>> abandoned)
      : future_(std::move(future)), abandoned_(std::move(abandoned)) {}

  // Waits in slices of `slice` until the answer comes, or gives up with T{}
  // once `limit` has passed since `queued_at` and marks the slot abandoned.
  // The limit is tested after every empty slice.
  T wait(std::chrono::steady_clock::time_point queued_at, std::chrono::milliseconds slice,
         std::chrono::milliseconds limit) {
    for (;;) {
      if (future_.wait_for(slice) == std::future_status::ready) return future_.get();
      if (std::chrono::steady_clock::now() - queued_at >= limit) {
        abandoned_->store(true, std::memory_order_release);
        return T{};
      }
    }
  }

 private:
  std::future<T> future_;
  std::shared_ptr<std::atomic<bool>> abandoned_;
};

template <typename T>
std::pair<ReplySlot<T>, ReplyWait<T>> make_reply() {
  std::promise<T> promise;
  std::future<T> future = promise.get_future();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  return {ReplySlot<T>(std::move(promise), abandoned), ReplyWait<T>(std::move(future), abandoned)};
}

}  // namespace qs
