// Runs engine coroutines on a runtime of the test's own (two workers, as the
// engine has), bounded in time.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "engine/engine_runtime.h"

namespace qs::testkit {

// The task's result; rethrows what it threw. Aborts the test program when the
// task has not ended within `limit` (a hung test must not wait for the harness).
template <typename T>
T run_on(EngineRuntime& runtime, asio::awaitable<T> task,
         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::future<T> done = asio::co_spawn(runtime.io(), std::move(task), asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "run_on: the task did not end in time\n");
    std::abort();
  }
  return done.get();
}

}  // namespace qs::testkit
