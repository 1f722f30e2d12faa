// The waiting machinery shared by UnboundedChannel, OneShot and AsyncSemaphore.
//
// A wait is an asio asynchronous operation whose handler the kit keeps while
// nothing is ready. Every primitive follows the same rules:
// - The handler always runs on its own executor (posted, never inline in the
//   thread that sent, released or closed), and the wait's result is taken at
//   that moment, under the owner's lock. A wait cancelled before then takes
//   nothing, so a cancelled wait never loses a message or a permit.
// - Any cancellation type ends a wait with asio::error::operation_aborted; a
//   wait has no side effect to undo.
// - A parked wait counts as outstanding work of its executor, and when the
//   executor's context shuts down the handler is dropped uncalled, as asio
//   does with its own pending operations.
//
// Locks: each primitive's mutex guards its state and the phase fields of its
// waits, and is never held while a handler runs or a wait is posted (order in
// base/lock_order.h).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <cassert>
#include <memory>
#include <optional>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/mutex.h"

namespace qs::kit_detail {

// A move-only completion handler behind one virtual call.
template <typename... Args>
class ErasedHandler {
 public:
  ErasedHandler() = default;
  template <typename Handler>
  explicit ErasedHandler(Handler&& handler)
      : impl_(std::make_unique<Impl<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

  void operator()(Args... args) {
    std::unique_ptr<Base> impl = std::move(impl_);
    impl->call(std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(Args... args) = 0;
  };
  template <typename Handler>
  struct Impl final : Base {
    explicit Impl(Handler&& h) : handler(std::move(h)) {}
    explicit Impl(const Handler& h) : handler(h) {}
    void call(Args... args) override { std::move(handler)(std::move(args)...); }
    Handler handler;
  };
  std::unique_ptr<Base> impl_;
};

// A wait kept outside asio's own queues.
class Parked {
 public:
  virtual ~Parked() = default;
  // The executor's context is shutting down: drop the handler uncalled.
  virtual void abandon() noexcept = 0;
};

// The parked waits of one execution context, abandoned when it shuts down.
class ParkedWaits {
 public:
  static std::shared_ptr<ParkedWaits> of(const asio::any_io_executor& executor);

  // False once the context is shutting down: the wait is not kept.
  bool add(const std::shared_ptr<Parked>& wait);
  void remove(const Parked* wait);
  void abandon_all();

 private:
  quorvane::Mutex mutex_;  // a leaf: nothing else is taken while it is held
  std::unordered_map<const Parked*, std::weak_ptr<Parked>> waits_ QUORVANE_GUARDED_BY(mutex_);
  bool shut_down_ QUORVANE_GUARDED_BY(mutex_) = false;
};

enum class Phase {
  kStarting,  // being initiated; not yet parked
  kParked,    // kept by the owner until something is ready
  kWoken,     // completion posted to the executor
  kDone,      // completed or abandoned
};

template <typename... Values>
class Waitable;

// One wait: the handler, its executor (holding work) and its cancellation slot.
template <typename... Values>
class Wait final : public Parked {
 public:
  using Handler = ErasedHandler<std::error_code, Values...>;

  Wait(Handler handler, asio::any_io_executor executor, asio::cancellation_slot slot, int purpose)
      : purpose(purpose), handler_(std::move(handler)), executor_(std::move(executor)), slot_(slot) {}
  ~Wait() override {
    if (registry_) registry_->remove(this);
  }

  // What the owner was asked for, in the owner's own enumeration.
  const int purpose;
  // Guarded by the owner's mutex (not expressible as an annotation: another object's).
  Phase phase = Phase::kStarting;
  bool cancel_requested = false;
  bool granted = false;  // the owner handed this wait something to give back if unused

  void abandon() noexcept override;

 private:
  friend class Waitable<Values...>;

  void complete(std::tuple<std::error_code, Values...> result) {
    if (slot_.is_connected()) slot_.clear();
    release_registry();
    Handler handler = std::move(handler_);
    asio::any_io_executor work = std::move(executor_);  // released after the call
    owner_.reset();
    std::apply(handler, std::move(result));
  }

  void drop() {
    if (slot_.is_connected()) slot_.clear();
    release_registry();
    owner_.reset();
    Handler handler = std::move(handler_);
    asio::any_io_executor work = std::move(executor_);
  }

  void release_registry() {
    if (registry_) registry_->remove(this);
    registry_.reset();
  }

  Handler handler_;
  asio::any_io_executor executor_;  // tracks outstanding work while set
  asio::cancellation_slot slot_;
  std::shared_ptr<ParkedWaits> registry_;
  std::weak_ptr<Waitable<Values...>> owner_ref_;  // set before the wait is published
  std::shared_ptr<Waitable<Values...>> owner_;    // keeps the owner until completion
};

// Base of a primitive's shared state: starts, cancels, completes and abandons
// its waits; the primitive decides through the hooks below what is ready and
// what a completing wait takes.
template <typename... Values>
class Waitable : public std::enable_shared_from_this<Waitable<Values...>> {
 public:
  using WaitType = Wait<Values...>;
  using Outcome = std::tuple<std::error_code, Values...>;
  using Wakeups = std::vector<std::shared_ptr<WaitType>>;

  virtual ~Waitable() = default;

  // The body of an initiation: `handler` is completed on its associated
  // executor with (error, values...).
  template <typename Handler>
  void start_wait(Handler&& handler, int purpose) {
    auto executor = asio::get_associated_executor(handler);
    asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
    start_wait(std::forward<Handler>(handler), purpose, executor, slot);
  }

  // The same for a callable wrapping the handler whose executor and slot these are.
  template <typename Callable, typename Executor>
  void start_wait(Callable&& callable, int purpose, const Executor& executor, asio::cancellation_slot slot) {
    asio::any_io_executor work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    start(std::make_shared<WaitType>(typename WaitType::Handler(std::forward<Callable>(callable)), std::move(work),
                                     slot, purpose));
  }

  void cancel(const std::shared_ptr<WaitType>& wait) {
    Wakeups wakeups;
    {
      quorvane::MutexLock lock(mutex_);
      switch (wait->phase) {
        case Phase::kStarting:
        case Phase::kWoken:
          wait->cancel_requested = true;
          break;
        case Phase::kParked:
          unpark(*wait);
          wait->cancel_requested = true;
          wake(wait, wakeups);
          break;
        case Phase::kDone:
          break;
      }
    }
    post_all(wakeups);
  }

  void abandon(WaitType& wait) {
    Wakeups wakeups;
    {
      quorvane::MutexLock lock(mutex_);
      switch (wait.phase) {
        case Phase::kStarting:
        case Phase::kDone:
          return;
        case Phase::kParked:
          unpark(wait);
          break;
        case Phase::kWoken:
          forfeit(wait, wakeups);
          break;
      }
      wait.phase = Phase::kDone;
    }
    post_all(wakeups);
    wait.drop();
  }

 protected:
  // Hooks, each called with mutex_ held.
  // A new wait: true when it can complete at once; otherwise the owner keeps
  // it (parked) until it calls wake().
  virtual bool admit(const std::shared_ptr<WaitType>& wait) QUORVANE_REQUIRES(mutex_) = 0;
  // A parked wait leaves (cancelled or abandoned).
  virtual void unpark(WaitType& wait) QUORVANE_REQUIRES(mutex_) = 0;
  // A woken wait completes now, on its executor: its result. With
  // wait.cancel_requested it takes nothing and gives back what it was granted.
  virtual Outcome settle(WaitType& wait, Wakeups& wakeups) QUORVANE_REQUIRES(mutex_) = 0;
  // A woken wait is abandoned: give back what it was granted.
  virtual void forfeit(WaitType& wait, Wakeups& wakeups) QUORVANE_REQUIRES(mutex_) = 0;

  // Marks a parked wait woken; its completion is posted by post_all().
  static void wake(const std::shared_ptr<WaitType>& wait, Wakeups& wakeups) {
    wait->phase = Phase::kWoken;
    wakeups.push_back(wait);
  }

  // Called without mutex_ held.
  void post_all(Wakeups& wakeups) {
    for (auto& wait : wakeups) {
      asio::post(wait->executor_, [self = this->shared_from_this(), wait]() mutable { self->finish(wait); });
    }
    wakeups.clear();
  }

  // Guards the primitive's state and the phase fields of its waits.
  quorvane::Mutex mutex_;

 private:
  void start(std::shared_ptr<WaitType> wait) {
    wait->owner_ref_ = this->weak_from_this();
    wait->owner_ = this->shared_from_this();
    wait->registry_ = ParkedWaits::of(wait->executor_);
    wait->registry_->add(wait);
    if (wait->slot_.is_connected()) {
      wait->slot_.assign([owner = this->weak_from_this(), weak = std::weak_ptr<WaitType>(wait)](
                             asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        std::shared_ptr<Waitable> self = owner.lock();
        std::shared_ptr<WaitType> target = weak.lock();
        if (self && target) self->cancel(target);
      });
    }
    Wakeups wakeups;
    {
      quorvane::MutexLock lock(mutex_);
      if (admit(wait)) {
        wake(wait, wakeups);
      } else if (wait->cancel_requested) {  // cancelled while being initiated
        unpark(*wait);
        wake(wait, wakeups);
      } else {
        wait->phase = Phase::kParked;
      }
    }
    post_all(wakeups);
  }

  void finish(const std::shared_ptr<WaitType>& wait) {
    Wakeups wakeups;
    std::optional<Outcome> result;
    {
      quorvane::MutexLock lock(mutex_);
      if (wait->phase != Phase::kWoken) return;  // abandoned meanwhile
      wait->phase = Phase::kDone;
      result.emplace(settle(*wait, wakeups));
    }
    post_all(wakeups);
    wait->complete(std::move(*result));
  }
};

// A Waitable with one consumer: at most one wait at a time, kept until the
// primitive wakes it.
template <typename... Values>
class OneConsumer : public Waitable<Values...> {
  using Base = Waitable<Values...>;

 public:
  using typename Base::Outcome;
  using typename Base::WaitType;
  using typename Base::Wakeups;

 protected:
  // True when the consumer's new wait can complete at once.
  virtual bool ready() QUORVANE_REQUIRES(this->mutex_) = 0;
  // What the consumer's woken wait takes; nothing when it was cancelled.
  virtual Outcome take(WaitType& wait) QUORVANE_REQUIRES(this->mutex_) = 0;

  // Completes the consumer's wait if it is parked.
  void wake_consumer(Wakeups& wakeups) QUORVANE_REQUIRES(this->mutex_) {
    if (waiting_ && waiting_->phase == Phase::kParked) Base::wake(waiting_, wakeups);
  }
  bool consumer_waiting() const QUORVANE_REQUIRES(this->mutex_) { return waiting_ != nullptr; }

 private:
  bool admit(const std::shared_ptr<WaitType>& wait) final QUORVANE_REQUIRES(this->mutex_) {
    assert(waiting_ == nullptr && "one consumer: one wait at a time");
    waiting_ = wait;
    return ready();
  }
  void unpark(WaitType&) final QUORVANE_REQUIRES(this->mutex_) {}
  Outcome settle(WaitType& wait, Wakeups&) final QUORVANE_REQUIRES(this->mutex_) {
    waiting_.reset();
    return take(wait);
  }
  void forfeit(WaitType&, Wakeups&) final QUORVANE_REQUIRES(this->mutex_) { waiting_.reset(); }

  // The consumer's wait, parked or woken.
  std::shared_ptr<WaitType> waiting_ QUORVANE_GUARDED_BY(this->mutex_);
};

template <typename... Values>
void Wait<Values...>::abandon() noexcept {
  if (std::shared_ptr<Waitable<Values...>> owner = owner_ref_.lock()) owner->abandon(*this);
}

inline std::error_code cancelled_wait() { return asio::error::operation_aborted; }

}  // namespace qs::kit_detail
