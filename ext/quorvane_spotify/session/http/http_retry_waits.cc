#include "session/http/http_retry_waits.h"

#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace qs {

asio::awaitable<bool> RetryWaits::sleep(std::chrono::milliseconds duration) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, duration);
  std::list<std::shared_ptr<asio::steady_timer>>::iterator position;
  {
    quorvane::MutexLock lock(mutex_);
    if (closed_) co_return false;
    position = timers_.insert(timers_.end(), timer);
  }
  asio::error_code error;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, error));
  quorvane::MutexLock lock(mutex_);
  timers_.erase(position);
  co_return !error && !closed_;
}

void RetryWaits::cancel_all() {
  quorvane::MutexLock lock(mutex_);
  closed_ = true;
  // A timer is not thread-safe: cut it short on its own executor. Moving the
  // expiry (rather than cancel) also ends a wait that has not started yet.
  // The tracked executor keeps the timer's io_context alive until the post has returned.
  for (const auto& timer : timers_) {
    auto tracked = asio::prefer(timer->get_executor(), asio::execution::outstanding_work.tracked);
    asio::post(tracked, [timer] { timer->expires_at(asio::steady_timer::time_point::min()); });
  }
}

bool RetryWaits::cancelled() const {
  quorvane::MutexLock lock(mutex_);
  return closed_;
}

}  // namespace qs
