/*
 * Two threads run one io_context, which the work guard keeps from returning. Destruction releases
 * the guard, stops the loop, then joins the workers and the pool.
 */
#include "testkit/session_runtime.h"

namespace qs::testkit {

TestRuntime::TestRuntime() : work_(io_.get_executor()) {
  for (std::thread& worker : workers_) worker = std::thread([this] { io_.run(); });
}

TestRuntime::~TestRuntime() {
  work_.reset();
  io_.stop();
  for (std::thread& worker : workers_) worker.join();
  pool_.join();
}

}  // namespace qs::testkit
