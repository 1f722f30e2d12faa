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
#include "base/one_shot.h"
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
struct LimitedRun {
  explicit LimitedRun(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  // Emitted only on `strand`, where the task runs: asio's cancellation is not
  // safe across threads.
  asio::cancellation_signal cancel;
};

// The task's value, or the exception it ended by.
template <typename T>
using LimitedOutcome = std::variant<T, std::exception_ptr>;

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
  using Outcome = time_limit_detail::LimitedOutcome<T>;
  auto run = std::make_shared<time_limit_detail::LimitedRun>(executor);
  auto [sender, receiver] = OneShot<Outcome>::create();
  asio::co_spawn(
      run->strand,
      [run, sender = std::move(sender), operation = std::move(operation)]() mutable -> asio::awaitable<void> {
        std::optional<Outcome> outcome;
        try {
          T value = co_await std::move(operation);
          outcome.emplace(std::in_place_index<0>, std::move(value));
        } catch (...) {
          outcome.emplace(std::in_place_index<1>, std::current_exception());
        }
        // Fails when the caller went on at the limit: the late outcome is dropped.
        (void)std::move(sender).send(std::move(*outcome));
      },
      asio::bind_cancellation_slot(run->cancel.slot(), asio::detached));

  // The wait runs on the task's strand too: an answer sent at the moment the
  // limit passes would otherwise complete the receive on one thread while the
  // timer's side cancels it on another, and asio's cancellation is not safe
  // across threads. Its answer is nothing when the limit passed first.
  using Answer = std::optional<Result<Outcome>>;
  auto wait = asio::co_spawn(
      run->strand,
      [run, limit, receiver = std::move(receiver)]() mutable -> asio::awaitable<Answer> {
        asio::steady_timer timer(run->strand, limit);
        auto first = co_await (receiver.receive() || timer.async_wait(asio::use_awaitable));
        if (first.index() == 1) co_return std::nullopt;
        co_return std::move(std::get<0>(first));
      },
      asio::use_awaitable);
  Answer answer = co_await std::move(wait);
  if (!answer) {
    asio::dispatch(run->strand, [run] { run->cancel.emit(asio::cancellation_type::terminal); });
    co_return std::nullopt;
  }
  // Closed without an outcome only when the task was destroyed unrun, as its
  // executor shut down: no answer will come.
  Result<Outcome>& outcome = *answer;
  if (!outcome) co_return std::nullopt;
  if (auto* failure = std::get_if<1>(&*outcome)) std::rethrow_exception(*failure);
  co_return std::move(std::get<0>(*outcome));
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
