// Runs a coroutine to its end on a fresh io_context, for tests.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace qs::testkit {

// The coroutine's result; aborts the test program when it has not ended within
// `limit` (a hung test must not wait for the harness's time-out). The
// completion runs on the io_context itself, so the result is there as soon as
// run_for returns (a future's completion would run on another thread).
template <typename T>
T run_awaitable(asio::awaitable<T> operation, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, T value) {
    if (error) {
      failure = error;
    } else {
      result.emplace(std::move(value));
    }
  });
  io.run_for(limit);
  if (failure) std::rethrow_exception(failure);
  if (!result) {
    std::fprintf(stderr, "run_awaitable: the operation did not end in time\n");
    std::abort();
  }
  return std::move(*result);
}

}  // namespace qs::testkit
