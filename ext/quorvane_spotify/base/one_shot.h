// OneShot<T>: one value from one sender to one receiver, across tasks and threads.
//
//   auto [sender, receiver] = OneShot<LoadedTrack>::create();
//   std::thread([sender = std::move(sender)]() mutable { (void)std::move(sender).send(load()); }).detach();
//   Result<LoadedTrack> track = co_await receiver.receive();
//
// A sender dropped without sending gives the receiver channel_closed_error()
// (Internal, "channel closed"), as does receiving again after the value was
// taken. A send after the receiver went fails with that error and drops the
// value.
//
// `receive` is an asio operation completing on the awaiting coroutine's
// executor. Any asio cancellation ends it with asio::error::operation_aborted,
// thrown under use_awaitable, and the value stays for a later receive.
//
// Threading: sender and receiver may live on different threads; each is used
// by one thread at a time.
#pragma once

#include "base/async_wait.h"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <utility>

#include "base/error.h"

namespace qs {

template <typename T>
class OneShot {
  class State;

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      Sender moved(std::move(other));
      std::swap(state_, moved.state_);
      return *this;
    }
    ~Sender() {
      if (state_) state_->drop_sender();
    }

    // Hands `value` to the receiver; channel_closed_error() when it is gone.
    Result<void> send(T value) && {
      std::shared_ptr<State> state = std::move(state_);
      return state->send(std::move(value));
    }

   private:
    friend class OneShot;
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

    // The value, or channel_closed_error() when the sender went without one.
    asio::awaitable<Result<T>> receive() { return async_receive(asio::use_awaitable); }
    // The same for any completion token; signature void(std::error_code, Result<T>).
    template <typename CompletionToken>
    auto async_receive(CompletionToken&& token) {
      return asio::async_initiate<CompletionToken, void(std::error_code, Result<T>)>(
          [state = state_](auto handler) { state->start_wait(std::move(handler), 0); }, token);
    }

    // The answer if there is one yet: the value, or the error when the sender
    // went without one.
    std::optional<Result<T>> try_receive() { return state_->try_receive(); }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }

 private:
  class State final : public kit_detail::OneConsumer<Result<T>> {
    using Base = kit_detail::OneConsumer<Result<T>>;
    using typename Base::Wakeups;
    using typename Base::WaitType;

   public:
    Result<void> send(T value) {
      Wakeups wakeups;
      {
        quorvane::MutexLock lock(this->mutex_);
        sender_alive_ = false;
        if (!receiver_alive_) return fail(channel_closed_error());
        value_.emplace(std::move(value));
        this->wake_consumer(wakeups);
      }
      this->post_all(wakeups);
      return {};
    }

    void drop_sender() {
      Wakeups wakeups;
      {
        quorvane::MutexLock lock(this->mutex_);
        sender_alive_ = false;
        this->wake_consumer(wakeups);
      }
      this->post_all(wakeups);
    }

    void drop_receiver() {
      std::optional<T> dropped;  // destroyed unlocked
      quorvane::MutexLock lock(this->mutex_);
      receiver_alive_ = false;
      dropped.swap(value_);
    }

    std::optional<Result<T>> try_receive() {
      quorvane::MutexLock lock(this->mutex_);
      assert(!this->consumer_waiting() && "one receiver: no try_receive while a wait is pending");
      if (!value_ && sender_alive_) return std::nullopt;
      return take_value();
    }

   private:
    bool ready() override QUORVANE_REQUIRES(this->mutex_) { return value_ || !sender_alive_; }

    typename Base::Outcome take(WaitType& wait) override QUORVANE_REQUIRES(this->mutex_) {
      if (wait.cancel_requested) return {kit_detail::cancelled_wait(), fail(Error(ErrorKind::kCancelled, "cancelled"))};
      return {std::error_code(), take_value()};
    }

    Result<T> take_value() QUORVANE_REQUIRES(this->mutex_) {
      if (!value_) return fail(channel_closed_error());
      Result<T> value(std::move(*value_));
      value_.reset();
      return value;
    }

    std::optional<T> value_ QUORVANE_GUARDED_BY(this->mutex_);
    bool sender_alive_ QUORVANE_GUARDED_BY(this->mutex_) = true;
    bool receiver_alive_ QUORVANE_GUARDED_BY(this->mutex_) = true;
  };
};

}  // namespace qs
