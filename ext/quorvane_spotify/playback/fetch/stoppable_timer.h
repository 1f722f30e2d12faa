// A timer whose waits a stop request ends at once.
//
//   StoppableTimer pause(co_await asio::this_coro::executor, stop);
//   if (!stop.stop_requested()) {
//     pause.timer()->expires_after(wait);
//     co_await pause.timer()->async_wait(kNoThrowAwaitable);  // the wait, or until the stop
//   }
//
// The cancel is posted to the executor, a strand or a context of one thread
// where every wait of the timer starts, so it meets the wait it ends, or the
// caller sees the stop before its next wait.
//
// Threading: the timer is used on its executor only; the stop may come from
// any thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <memory>
#include <stop_token>

namespace qs {

class StoppableTimer {
 public:
  StoppableTimer(const asio::any_io_executor& executor, const std::stop_token& stop)
      : timer_(std::make_shared<asio::steady_timer>(executor)), on_stop_(stop, Cancel{executor, timer_}) {}

  const std::shared_ptr<asio::steady_timer>& timer() const { return timer_; }

 private:
  struct Cancel {
    asio::any_io_executor executor;
    std::shared_ptr<asio::steady_timer> timer;
    void operator()() const {
      asio::post(executor, [timer = timer] { timer->cancel(); });
    }
  };
  std::shared_ptr<asio::steady_timer> timer_;
  std::stop_callback<Cancel> on_stop_;
};

}  // namespace qs
