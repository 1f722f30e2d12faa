// The engine's asynchronous runtime: one io_context run by exactly two worker
// threads, and a pool of four threads for blocking work (the browser login,
// hash-cash puzzles). Every thread is started through the given starter, so
// the system's refusal to start one can be simulated.
//
// Threading: built and destroyed on the engine thread; the executors may be
// used from any thread.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/platform/platform.h"
#include "engine/services.h"

namespace qs {

// Starts a thread that names itself for `role` and runs `body`; throws
// std::system_error when the system refuses.
using ThreadStarter = std::function<std::thread(platform::ThreadRole role, std::function<void()> body)>;

// The system's threads.
std::thread start_system_thread(platform::ThreadRole role, std::function<void()> body);

class EngineRuntime {
 public:
  static constexpr int kWorkers = 2;
  static constexpr int kBlockingThreads = 4;

  // Throws what the io_context or a refused thread throws; threads already
  // started are stopped and joined first.
  explicit EngineRuntime(const ThreadStarter& start_thread);
  // Stops both contexts and joins every thread; unfinished tasks are destroyed.
  ~EngineRuntime();
  EngineRuntime(const EngineRuntime&) = delete;
  EngineRuntime& operator=(const EngineRuntime&) = delete;

  asio::io_context& io() { return io_; }
  ServiceRuntime executors() { return {io_.get_executor(), blocking_.get_executor()}; }

 private:
  void stop_and_join();

  asio::io_context io_{kWorkers};
  asio::io_context blocking_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_work_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_work_;
  std::vector<std::thread> threads_;
};

}  // namespace qs
