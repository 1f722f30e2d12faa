// Service requests under a time limit.
//
//   std::optional<Context> context = co_await timed_request(
//       "Search context", latch, timings.request_limit, session->get_context(uri));
//
// `timed_request` gives the answer, or nothing: at once while the latch is set
// (the request never starts), when the limit passes first (a network problem:
// "{label}: no answer after 8 s"), after a failure of a network kind (a network
// problem: "{label}: {error}") or after any other failure (the plain line
// "[spotify] {label}: {error}"). It never retries.
//
// The request runs as a task of its own and owns its arguments: when the limit
// passes, the task is cancelled and left to end by itself, and the caller goes
// on at once, even when the request ignores the cancellation.
//
// Threading: awaited on the engine's runtime; requests of one command may run
// concurrently and share the command's latch.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/error.h"
#include "engine/base/log.h"
#include "engine/engine_timings.h"
#include "engine/network_latch.h"

namespace qs {

// Cancelled, Unknown, DeadlineExceeded, Aborted, Internal, Unavailable and
// Unauthenticated: the kinds whose bits this mask sets.
inline constexpr std::uint32_t kNetworkKindMask = 0x16416;

inline bool is_network_problem(ErrorKind kind) { return (error_kind_bit(kind) & kNetworkKindMask) != 0; }

namespace time_limit_detail {

// Shared by the waiting caller and the detached task, so either may end first.
template <typename T>
struct LimitedRun {
  explicit LimitedRun(const asio::any_io_executor& executor)
      : strand(asio::make_strand(executor)), done(executor, 1) {}
  asio::strand<asio::any_io_executor> strand;
  // Written by the task before it signals `done`, read by the caller after.
  std::variant<std::monostate, T, std::exception_ptr> outcome;
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> done;
  // Emitted only on `strand`, where the task runs: asio's cancellation is not
  // safe across threads.
  asio::cancellation_signal cancel;
};

}  // namespace time_limit_detail

// Awaitables are made in statements of their own (base/co_await_operands.h).

// Runs `operation` as a task of its own and waits for it at most `limit`.
// Gives its value, or nothing when the limit passed first; then the task gets
// a terminal cancellation and its result, whenever it comes, is dropped. An
// exception of the operation is rethrown here.
template <typename T>
asio::awaitable<std::optional<T>> run_with_time_limit(std::chrono::milliseconds limit,
                                                      asio::awaitable<T> operation) {
  using namespace asio::experimental::awaitable_operators;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto run = std::make_shared<time_limit_detail::LimitedRun<T>>(executor);
  asio::co_spawn(
      run->strand,
      [run, operation = std::move(operation)]() mutable -> asio::awaitable<void> {
        try {
          T value = co_await std::move(operation);
          run->outcome.template emplace<1>(std::move(value));
        } catch (...) {
          run->outcome.template emplace<2>(std::current_exception());
        }
        run->done.try_send(asio::error_code{}, true);
      },
      asio::bind_cancellation_slot(run->cancel.slot(), asio::detached));

  // The wait runs on the task's strand too: an answer sent at the moment the
  // limit passes would otherwise complete the receive on one thread while the
  // timer's side cancels it on another, and asio's cancellation is not safe
  // across threads.
  auto wait = asio::co_spawn(
      run->strand,
      [run, limit]() -> asio::awaitable<std::size_t> {
        asio::steady_timer timer(run->strand, limit);
        const auto first =
            co_await (run->done.async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
        co_return first.index();
      },
      asio::use_awaitable);
  const std::size_t first = co_await std::move(wait);
  if (first == 1) {
    asio::dispatch(run->strand, [run] { run->cancel.emit(asio::cancellation_type::terminal); });
    co_return std::nullopt;
  }
  if (auto* failure = std::get_if<2>(&run->outcome)) std::rethrow_exception(*failure);
  co_return std::move(std::get<1>(run->outcome));
}

// See the top of this file.
template <typename T>
asio::awaitable<std::optional<T>> timed_request(std::string label, NetworkLatch& latch,
                                                std::chrono::milliseconds limit,
                                                asio::awaitable<Result<T>> request) {
  if (latch.is_set()) co_return std::nullopt;
  auto limited = run_with_time_limit(limit, std::move(request));
  std::optional<Result<T>> outcome = co_await std::move(limited);
  if (!outcome) {
    latch.report(fmt::format("{}: no answer after {} s", label, kRequestLimitSeconds));
    co_return std::nullopt;
  }
  if (outcome->has_value()) co_return std::move(**outcome);
  const Error& error = outcome->error();
  if (is_network_problem(error.kind())) {
    latch.report(fmt::format("{}: {}", label, error.text()));
  } else {
    log_line(fmt::format("[spotify] {}: {}", label, error.text()));
  }
  co_return std::nullopt;
}

}  // namespace qs
