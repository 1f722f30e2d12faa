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

// The task's value, or the exception it ended by.
template <typename T>
using LimitedOutcome = std::variant<T, std::exception_ptr>;

// Runs `task` as a task of its own and waits for it at most `limit`: true when
// it ended first; false when the limit passed first, and then the task gets a
// terminal cancellation and is left to end by itself, or when it was destroyed
// unrun, as its executor shut down. `task` must not throw. Not a template: the
// spawns and the wait, which cost much to compile, compile once.
asio::awaitable<bool> run_task_with_time_limit(std::chrono::milliseconds limit, asio::awaitable<void> task);

// Awaits `operation` and keeps its value, or the exception it ended by.
template <typename T>
asio::awaitable<void> keep_outcome(std::shared_ptr<std::optional<LimitedOutcome<T>>> outcome,
                                   asio::awaitable<T> operation) {
  try {
    T value = co_await std::move(operation);
    outcome->emplace(std::in_place_index<0>, std::move(value));
  } catch (...) {
    outcome->emplace(std::in_place_index<1>, std::current_exception());
  }
}

}  // namespace time_limit_detail

// Awaitables are made in statements of their own (base/co_await_operands.h).

// Runs `operation` as a task of its own and waits for it at most `limit`.
// Gives its value, or nothing when the limit passed first; then the task gets
// a terminal cancellation and its result, whenever it comes, is dropped. An
// exception of the operation is rethrown here.
template <typename T>
asio::awaitable<std::optional<T>> run_with_time_limit(std::chrono::milliseconds limit,
                                                      asio::awaitable<T> operation) {
  // Shared with the task, which may end after this wait gave up on it.
  auto outcome = std::make_shared<std::optional<time_limit_detail::LimitedOutcome<T>>>();
  auto task = time_limit_detail::keep_outcome(outcome, std::move(operation));
  auto limited = time_limit_detail::run_task_with_time_limit(limit, std::move(task));
  const bool ended = co_await std::move(limited);
  if (!ended) co_return std::nullopt;
  if (auto* failure = std::get_if<1>(&**outcome)) std::rethrow_exception(*failure);
  co_return std::move(std::get<0>(**outcome));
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
