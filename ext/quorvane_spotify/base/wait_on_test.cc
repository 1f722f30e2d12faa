/*
 * Checks that wait_on returns values, rethrows a coroutine's exception and starts no thread, by
 * counting the process's threads before and after.
 */
#include "base/wait_on.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace qs {
namespace {

// Each entry of /proc/self/task is one thread of this process, so this count works on Linux only.
std::ptrdiff_t thread_count() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

asio::awaitable<int> at_once() { co_return 5; }

asio::awaitable<int> after_a_timer() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
  co_await timer.async_wait(asio::use_awaitable);
  co_return 7;
}

asio::awaitable<int> failing() {
  throw std::runtime_error("broken");
  // The co_return makes this a coroutine, so the throw happens once it runs on the executor, not
  // at the call.
  co_return 0;
}

TEST(WaitOn, HandsBackValuesAndFailuresWithoutThreadsOfItsOwn) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  // Counted after the runner has started, so only threads that wait_on adds would change it.
  const std::ptrdiff_t threads = thread_count();

  // A coroutine that ends without waiting is the case that went through
  // asio's process-wide executor, which starts a pool of threads.
  EXPECT_EQ(wait_on(io.get_executor(), at_once()), 5);
  EXPECT_EQ(wait_on(io.get_executor(), after_a_timer()), 7);
  EXPECT_THROW(wait_on(io.get_executor(), failing()), std::runtime_error);
  EXPECT_EQ(thread_count(), threads);

  // The guard kept run() from returning while idle; once it is released, run() ends and the runner
  // can be joined.
  work.reset();
  runner.join();
}

}  // namespace
}  // namespace qs
