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
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qs {

template <typename T>
class TaskJoin {
 public:
  explicit TaskJoin(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Starts `task` at once.
  void spawn(asio::awaitable<T> task) {
    auto slot = std::make_shared<Slot>(executor_);
    asio::co_spawn(executor_, std::move(task), [slot](std::exception_ptr failure, T value) {
      if (!failure) slot->value.emplace(std::move(value));
      slot->done.try_send(asio::error_code{}, true);
    });
    slots_.push_back(std::move(slot));
  }

  // Every task's value in start order, none for a task that ended abnormally.
  asio::awaitable<std::vector<std::optional<T>>> join() {
    std::vector<std::optional<T>> values;
    values.reserve(slots_.size());
    for (const std::shared_ptr<Slot>& slot : slots_) {
      co_await slot->done.async_receive(asio::use_awaitable);
      values.push_back(std::move(slot->value));
    }
    slots_.clear();
    co_return values;
  }

 private:
  struct Slot {
    explicit Slot(const asio::any_io_executor& executor) : done(executor, 1) {}
    // Written before `done` is signalled, read after it was received.
    std::optional<T> value;
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> done;
  };

  asio::any_io_executor executor_;
  std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace qs
