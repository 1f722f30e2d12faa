// wait_on: runs a coroutine on an executor and blocks the calling thread
// until it finishes, for the few threads of their own (the player's) that
// call into the asynchronous layers.
//
//   Result<AudioItem> item = wait_on(session->executor(), AudioItem::resolve(session, uri));
//
// The result is handed back from the executor's own thread. asio's use_future
// would hand back a result that came without waiting through the process-wide
// system executor, starting its thread pool: a pool that the process destroys
// at exit while the library's threads, still running, may be using it.
//
// An exception of the coroutine is rethrown here; a coroutine dropped unfinished
// (its context shut down) throws std::future_error (broken promise).
//
// Threading: never call it on one of the executor's threads (it would wait for itself).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "base/asio_coroutine_warnings.h"
#include "base/in_optional.h"

namespace qs {

template <typename T>
T wait_on(const asio::any_io_executor& executor, asio::awaitable<T> operation) {
  // Owned by the handler, so that a handler dropped uncalled breaks the promise.
  auto promise = std::make_shared<std::promise<std::optional<T>>>();
  std::future<std::optional<T>> done = promise->get_future();
  asio::co_spawn(executor, in_optional(std::move(operation)),
                 [promise](const std::exception_ptr& failure, std::optional<T> value) {
                   if (failure) {
                     promise->set_exception(failure);
                   } else {
                     promise->set_value(std::move(value));
                   }
                 });
  return std::move(*done.get());
}

}  // namespace qs
