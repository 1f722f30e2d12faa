/*
 * Tests EngineCell::get from two sides. Sixteen concurrent first callers share a single start, and
 * a start that throws leaves the cell empty so that the next call retries.
 */
#include "engine/engine_cell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "engine/base/fault_guard.h"
#include "engine/engine_timings.h"
#include "engine/testkit/log_file.h"
#include "engine/testkit/scripted_work.h"

namespace qs {
namespace {

TEST(EngineCell, ConcurrentFirstCallersStartOneEngine) {
  std::atomic<int> starts{0};
  testkit::ScriptedWork work;
  EngineCell cell([&] {
    ++starts;
    return std::make_unique<Engine>(Services{}, EngineTimings{},
                                    EngineOptions{testkit::scripted_work_factory(work)});
  });
  std::vector<std::future<Engine*>> callers;
  // launch::async gives each caller its own thread, so the calls can race for the first start.
  for (int i = 0; i < 16; ++i) callers.push_back(std::async(std::launch::async, [&] { return &cell.get(); }));
  Engine* first = callers.front().get();
  for (size_t i = 1; i < callers.size(); ++i) EXPECT_EQ(callers[i].get(), first);
  EXPECT_EQ(starts.load(), 1);
}

TEST(EngineCell, AFailedStartLeavesItEmptyForTheNextCall) {
  int attempts = 0;
  testkit::ScriptedWork work;
  EngineCell cell([&] {
    // Only the first attempt throws, as a refused engine thread would.
    if (++attempts == 1) throw std::system_error(EAGAIN, std::generic_category(), "spotify-thread");
    return std::make_unique<Engine>(Services{}, EngineTimings{},
                                    EngineOptions{testkit::scripted_work_factory(work)});
  });
  // What an export makes of the refusal: its fault value and the panic line.
  testkit::LogFile log;
  // guarded turns the exception into its fallback nullptr and logs the panic line.
  EXPECT_EQ(guarded<Engine*>(nullptr, [&] { return &cell.get(); }), nullptr);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[spotify] panic caught at the C boundary"});
  // The second attempt starts the engine; the call after it returns that same engine without a
  // third start, so attempts ends at 2.
  Engine& engine = cell.get();
  EXPECT_EQ(&cell.get(), &engine);
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace qs
