// The engine's runtime as tests build it: one io_context run by two worker
// threads, and a blocking pool of two.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "session/core/session_options.h"

namespace qs::testkit {

class TestRuntime {
 public:
  TestRuntime();
  // Stops the workers; coroutines still pending end with the io_context.
  ~TestRuntime();
  TestRuntime(const TestRuntime&) = delete;
  TestRuntime& operator=(const TestRuntime&) = delete;

  SessionRuntime runtime() { return SessionRuntime{io_.get_executor(), pool_.get_executor()}; }
  asio::io_context& io() { return io_; }

  // Runs `task` on the workers and answers its value; aborts the test program
  // when it has not ended within `limit` (a hung test must not wait for the
  // harness's time-out).
  template <typename T>
  T run(asio::awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::future<T> result = asio::co_spawn(io_, std::move(task), asio::use_future);
    if (result.wait_for(limit) != std::future_status::ready) {
      std::fprintf(stderr, "TestRuntime::run: the task did not end in time\n");
      std::abort();
    }
    return result.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_{2};
  std::thread workers_[2];
};

}  // namespace qs::testkit
