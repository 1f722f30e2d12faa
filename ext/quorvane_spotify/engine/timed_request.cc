#include "engine/timed_request.h"

#include <asio/any_io_executor.hpp>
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

#include "base/asio_coroutine_warnings.h"
#include "base/one_shot.h"

namespace qs::time_limit_detail {

namespace {

// Shared by the waiting caller and the detached task, so either may end first.
struct LimitedRun {
  explicit LimitedRun(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  // Emitted only on `strand`, where the task runs: asio's cancellation is not
  // safe across threads.
  asio::cancellation_signal cancel;
};

}  // namespace

asio::awaitable<bool> run_task_with_time_limit(std::chrono::milliseconds limit, asio::awaitable<void> task) {
  using namespace asio::experimental::awaitable_operators;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto run = std::make_shared<LimitedRun>(executor);
  auto [sender, receiver] = OneShot<bool>::create();
  asio::co_spawn(
      run->strand,
      [run, sender = std::move(sender), task = std::move(task)]() mutable -> asio::awaitable<void> {
        co_await std::move(task);
        // Fails when the caller went on at the limit: the late end is dropped.
        (void)std::move(sender).send(true);
      },
      asio::bind_cancellation_slot(run->cancel.slot(), asio::detached));

  // The wait runs on the task's strand too: an answer sent at the moment the
  // limit passes would otherwise complete the receive on one thread while the
  // timer's side cancels it on another, and asio's cancellation is not safe
  // across threads. Its answer is nothing when the limit passed first.
  using Answer = std::optional<Result<bool>>;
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
    co_return false;
  }
  // Closed without an answer only when the task was destroyed unrun, as its
  // executor shut down: no answer will come.
  co_return answer->has_value();
}

}  // namespace qs::time_limit_detail
