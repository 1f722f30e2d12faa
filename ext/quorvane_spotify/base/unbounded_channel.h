// UnboundedChannel<T>: a multi-producer, single-consumer queue between tasks
// and threads.
//
//   auto [sender, receiver] = UnboundedChannel<Event>::create();
//   std::thread([sender] { (void)sender.send(Event{...}); }).detach();
//   while (std::optional<Event> event = co_await receiver.receive()) handle(*event);
//
// Senders are copyable handles; `send` never waits. The channel closes when
// the last sender goes or on `close()` from either end; messages already
// queued are still received, then `receive` yields nullopt. When the receiver
// goes, queued messages are dropped and every later `send` fails with
// channel_closed_error() (Internal, "channel closed").
//
// Waits (`receive`, `wait`) are asio operations completing on the awaiting
// coroutine's executor. Any asio cancellation (a `||` that another operation
// won, a bound cancellation slot) ends a wait with
// asio::error::operation_aborted, thrown under use_awaitable, and takes no
// message: a message is taken only when the wait completes on its executor.
// On a strand or a one-thread context, `receive() || timer` therefore never
// loses a message; on several threads without a strand the loser of `||` may
// have taken one already, so wait with `wait()` (which takes nothing) and then
// `try_receive()`, which is also how to wait on several channels at once.
//
// Threading: Sender is safe from any thread; one Receiver serves one consumer,
// with at most one wait at a time.
#pragma once

#include "base/async_wait.h"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <optional>
#include <utility>

#include "base/error.h"

namespace qs {

template <typename T>
class UnboundedChannel {
  class State;

 public:
  class Sender {
   public:
    Sender(const Sender& other) : state_(other.state_) { state_->add_sender(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
      Sender copy(other);
      std::swap(state_, copy.state_);
      return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
      Sender moved(std::move(other));
      std::swap(state_, moved.state_);
      return *this;
    }
    ~Sender() {
      if (state_) state_->remove_sender();
    }

    // Queues `message`; channel_closed_error() once the channel is closed or
    // the receiver gone (the message is dropped).
    Result<void> send(T message) const { return state_->send(std::move(message)); }
    // Closes the channel for every sender; queued messages are still received.
    void close() const { state_->close(); }
    // True once sends fail.
    bool is_closed() const { return state_->is_closed(); }

   private:
    friend class UnboundedChannel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      Receiver moved(std::move(other));
      std::swap(state_, moved.state_);
      return *this;
    }
    ~Receiver() {
      if (state_) state_->drop_receiver();
    }

    // The next message; nullopt once the channel is closed and empty.
    asio::awaitable<std::optional<T>> receive() { return async_receive(asio::use_awaitable); }
    // The same for any completion token; signature void(std::error_code, std::optional<T>).
    template <typename CompletionToken>
    auto async_receive(CompletionToken&& token) {
      return asio::async_initiate<CompletionToken, void(std::error_code, std::optional<T>)>(
          [state = state_](auto handler) { state->start_wait(std::move(handler), kReceive); }, token);
    }

    // Completes once a message is queued or the channel is closed and empty;
    // takes nothing.
    asio::awaitable<void> wait() { return async_wait(asio::use_awaitable); }
    template <typename CompletionToken>
    auto async_wait(CompletionToken&& token) {
      return asio::async_initiate<CompletionToken, void(std::error_code)>(
          [state = state_](auto handler) {
            auto executor = asio::get_associated_executor(handler);
            asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
            state->start_wait(
                [handler = std::move(handler)](std::error_code error, std::optional<T>) mutable {
                  std::move(handler)(error);
                },
                kWait, executor, slot);
          },
          token);
    }

    // The next message if one is queued.
    std::optional<T> try_receive() { return state_->try_receive(); }
    // True once the channel is closed and empty: receive() yields nullopt at once.
    bool is_finished() const { return state_->is_finished(); }
    // Closes the channel: later sends fail; queued messages are still received.
    void close() { state_->close(); }

   private:
    friend class UnboundedChannel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }

 private:
  enum Purpose { kReceive, kWait };

  class State final : public kit_detail::OneConsumer<std::optional<T>> {
    using Base = kit_detail::OneConsumer<std::optional<T>>;
    using typename Base::Outcome;
    using typename Base::Wakeups;
    using typename Base::WaitType;

   public:
    void add_sender() {
      quorvane::MutexLock lock(this->mutex_);
      ++senders_;
    }

    void remove_sender() {
      Wakeups wakeups;
      {
        quorvane::MutexLock lock(this->mutex_);
        if (--senders_ == 0) close_locked(wakeups);
      }
      this->post_all(wakeups);
    }

    void drop_receiver() {
      std::deque<T> dropped;  // destroyed unlocked: a message may hold a sender of this channel
      Wakeups wakeups;
      {
        quorvane::MutexLock lock(this->mutex_);
        dropped.swap(queue_);
        close_locked(wakeups);
      }
      this->post_all(wakeups);
    }

    Result<void> send(T message) {
      Wakeups wakeups;
      {
        quorvane::MutexLock lock(this->mutex_);
        if (closed_) return fail(channel_closed_error());
        queue_.push_back(std::move(message));
        this->wake_consumer(wakeups);
      }
      this->post_all(wakeups);
      return {};
    }

    void close() {
      Wakeups wakeups;
      {
        quorvane::MutexLock lock(this->mutex_);
        close_locked(wakeups);
      }
      this->post_all(wakeups);
    }

    bool is_closed() {
      quorvane::MutexLock lock(this->mutex_);
      return closed_;
    }

    bool is_finished() {
      quorvane::MutexLock lock(this->mutex_);
      return closed_ && queue_.empty();
    }

    std::optional<T> try_receive() {
      quorvane::MutexLock lock(this->mutex_);
      assert(!this->consumer_waiting() && "one consumer: no try_receive while a wait is pending");
      return pop();
    }

   private:
    bool ready() override QUORVANE_REQUIRES(this->mutex_) { return !queue_.empty() || closed_; }

    Outcome take(WaitType& wait) override QUORVANE_REQUIRES(this->mutex_) {
      if (wait.cancel_requested) return {kit_detail::cancelled_wait(), std::nullopt};
      if (wait.purpose == kWait) return {std::error_code(), std::nullopt};
      assert((!queue_.empty() || closed_) && "woken with nothing to take");
      return {std::error_code(), pop()};
    }

    void close_locked(Wakeups& wakeups) QUORVANE_REQUIRES(this->mutex_) {
      closed_ = true;
      this->wake_consumer(wakeups);
    }

    std::optional<T> pop() QUORVANE_REQUIRES(this->mutex_) {
      if (queue_.empty()) return std::nullopt;
      std::optional<T> message(std::move(queue_.front()));
      queue_.pop_front();
      return message;
    }

    std::deque<T> queue_ QUORVANE_GUARDED_BY(this->mutex_);
    std::size_t senders_ QUORVANE_GUARDED_BY(this->mutex_) = 1;
    bool closed_ QUORVANE_GUARDED_BY(this->mutex_) = false;
  };
};

}  // namespace qs
