// Runs a coroutine to its end on a fresh io_context, for tests.
#pragma once

// A standard header first: asio decides how it allocates from macros of the
// standard library, and every translation unit must see the same decision.
#include <cstddef>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace qs::testkit {

// The coroutine's result; aborts the test program when it has not ended within
// `limit` (a hung test must not wait for the harness's time-out).
template <typename T>
T run_awaitable(asio::awaitable<T> operation, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
  io.run_for(limit);
  if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::fprintf(stderr, "run_awaitable: the operation did not end in time\n");
    std::abort();
  }
  return future.get();
}

}  // namespace qs::testkit
