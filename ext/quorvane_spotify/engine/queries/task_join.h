// A join set: tasks started at once on an executor and awaited in the order
// they were started, whatever the order they end in.
//
//   TaskJoin<NamedRecord> join(context.workers);
//   for (auto& uri : uris) join.spawn(album_name_task(context, uri, permits));
//   for (auto& named : co_await join.join()) if (named) rows.push_back(*named);
//
// A task that ends by an exception (a fault, or a cancellation when the
// runtime stops) gives none; the others are unaffected. A task owns what it
// was given and runs to its end even when nobody joins it any more.
//
// Threading: spawn and join from one coroutine; the tasks run on the
// executor's threads.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/one_shot.h"

namespace qs {

template <typename T>
class TaskJoin {
 public:
  explicit TaskJoin(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Starts `task` at once.
  void spawn(asio::awaitable<T> task) {
    auto [sender, receiver] = OneShot<std::optional<T>>::create();
    asio::co_spawn(executor_, std::move(task),
                   [sender = std::move(sender)](std::exception_ptr failure, T value) mutable {
                     std::optional<T> outcome;
                     if (!failure) outcome.emplace(std::move(value));
                     // Fails when nobody joins any more: the value is dropped.
                     (void)std::move(sender).send(std::move(outcome));
                   });
    slots_.push_back(std::move(receiver));
  }

  // Every task's value in start order, none for a task that ended abnormally.
  asio::awaitable<std::vector<std::optional<T>>> join() {
    std::vector<std::optional<T>> values;
    values.reserve(slots_.size());
    for (Slot& slot : slots_) {
      // Closed without a value only when the task was destroyed unrun.
      Result<std::optional<T>> value = co_await slot.receive();
      values.push_back(value ? std::move(*value) : std::nullopt);
    }
    slots_.clear();
    co_return values;
  }

 private:
  using Slot = typename OneShot<std::optional<T>>::Receiver;

  asio::any_io_executor executor_;
  std::vector<Slot> slots_;
};

}  // namespace qs
