// Tasks that run on the session's runtime and that nobody waits for: their
// outcome is logged where they end, and an exception is logged here rather
// than escaping into the runtime's threads.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <exception>

#include "base/logging.h"
#include "playback/fetch/log_targets.h"

namespace qs {

// Starts `task` on `executor`, never inline in the caller.
template <typename T>
void spawn_detached(const asio::any_io_executor& executor, asio::awaitable<T> task) {
  asio::post(executor, [executor, task = std::move(task)]() mutable {
    asio::co_spawn(executor, std::move(task), [](std::exception_ptr thrown, auto&&...) {
      if (!thrown) return;
      try {
        std::rethrow_exception(thrown);
      } catch (const std::exception& failure) {
        QS_LOG_ERROR(kFetchLogTarget, "Download task failed: {}", failure.what());
      } catch (...) {
        QS_LOG_ERROR(kFetchLogTarget, "Download task failed");
      }
    });
  });
}

}  // namespace qs
