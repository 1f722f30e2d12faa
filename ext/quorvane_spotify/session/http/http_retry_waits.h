// The waits of the HTTP client's 429 loop, cut short when the session ends.
//
// Threading: `sleep` runs on the caller's executor; `cancel_all` may be called
// from any thread. The mutex guards the closed flag and the list of timers.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <list>
#include <memory>

#include "common/mutex.h"

namespace qs {

class RetryWaits {
 public:
  // True after the full wait; false when cancelled (also at once after cancel_all).
  asio::awaitable<bool> sleep(std::chrono::milliseconds duration);
  // Ends every running wait and every later one.
  void cancel_all();
  bool cancelled() const;

 private:
  mutable quorvane::Mutex mutex_;
  bool closed_ QUORVANE_GUARDED_BY(mutex_) = false;
  std::list<std::shared_ptr<asio::steady_timer>> timers_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs
