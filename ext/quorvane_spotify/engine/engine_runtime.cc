/*
 * Builds and tears down the engine's runtime of two io_contexts. Each context gets a work guard
 * before its threads start, so that run() keeps waiting while the context is idle. stop_and_join
 * releases the guards, stops both contexts and joins every thread.
 */
#include "engine/engine_runtime.h"

#include <new>
#include <utility>

#include "base/fatal.h"

namespace qs {

namespace {

// A handler that throws must not end a worker: the runtime keeps its threads.
void run_until_stopped(asio::io_context& context) {
  // run() leaves by returning once the context is stopped, or by throwing when a handler throws.
  // In the second case the loop calls run() again, so the worker survives.
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::bad_alloc&) {
      fatal("out of memory");
    } catch (...) {
    }
  }
}

}  // namespace

std::thread start_system_thread(platform::ThreadRole role, std::function<void()> body) {
  return std::thread([role, body = std::move(body)] {
    platform::name_current_thread(role);
    body();
  });
}

EngineRuntime::EngineRuntime(const ThreadStarter& start_thread) {
  io_work_.emplace(io_.get_executor());
  blocking_work_.emplace(blocking_.get_executor());
  try {
    for (int i = 0; i < kWorkers; ++i) {
      threads_.push_back(
          start_thread(platform::ThreadRole::kEngineWorker, [this] { run_until_stopped(io_); }));
    }
    for (int i = 0; i < kBlockingThreads; ++i) {
      threads_.push_back(
          start_thread(platform::ThreadRole::kBlockingPool, [this] { run_until_stopped(blocking_); }));
    }
  } catch (...) {
    // Threads already started refer to this half-built object, so they are stopped and joined
    // before the exception leaves.
    stop_and_join();
    throw;
  }
}

EngineRuntime::~EngineRuntime() { stop_and_join(); }

void EngineRuntime::stop_and_join() {
  io_work_.reset();
  blocking_work_.reset();
  // Stopping makes run() return even while handlers are still queued.
  io_.stop();
  blocking_.stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  // Cleared, so a later call finds no threads to join.
  threads_.clear();
}

}  // namespace qs
