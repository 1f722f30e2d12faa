// Runs coroutines of the library on a test's io_context, bounded in time.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace qs::testkit {

// Runs `io` until `task` has finished and answers its value. Throws when the
// task threw, or when it has not finished within `limit`.
template <typename T>
T run_coroutine(asio::io_context& io, asio::awaitable<T> task,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(
      io, [&result, task = std::move(task)]() mutable -> asio::awaitable<void> { result.emplace(co_await std::move(task)); },
      [&](std::exception_ptr thrown) {
        failure = thrown;
        done = true;
      });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_one_until(deadline);
  }
  if (failure) std::rethrow_exception(failure);
  if (!done) throw std::runtime_error("coroutine did not finish in time");
  return std::move(*result);
}

// A connected pair of TCP sockets on 127.0.0.1.
std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> loopback_socket_pair(asio::io_context& io);

}  // namespace qs::testkit
