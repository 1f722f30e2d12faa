/*
 * Checks that guarded passes results through unchanged. Any throw becomes the fault value, with
 * one log line each, and bad_alloc ends the process.
 */
#include "engine/base/fault_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/base/log.h"

namespace qs {
namespace {

std::string read_log(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FaultGuard, PassesResultsAndTurnsFaultsIntoTheFaultValue) {
  const auto log = std::filesystem::path(testing::TempDir()) / "fault_guard.log";
  // Removes an earlier run's log, so the empty read after the first call proves that a normal
  // result logs nothing.
  std::filesystem::remove(log);
  set_log_path(log);

  EXPECT_EQ(guarded<int>(-1, [] { return 7; }), 7);
  EXPECT_EQ(read_log(log), "");

  EXPECT_EQ(guarded<int>(-1, []() -> int { throw std::runtime_error("broken invariant"); }), -1);
  EXPECT_EQ(guarded<const char*>(nullptr, []() -> const char* { throw 42; }), nullptr);
  bool ran = false;
  // The body runs up to its throw, so ran becomes true. This is the third caught fault and gives
  // the third log line.
  guarded_void([&] {
    ran = true;
    throw std::logic_error("x");
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(read_log(log),
            "[spotify] panic caught at the C boundary\n"
            "[spotify] panic caught at the C boundary\n"
            "[spotify] panic caught at the C boundary\n");
}

TEST(FaultGuardDeathTest, ExhaustedMemoryEndsTheProcess) {
  EXPECT_DEATH(guarded<int>(0, []() -> int { throw std::bad_alloc(); }), "out of memory");
}

}  // namespace
}  // namespace qs
