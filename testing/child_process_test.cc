#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace quorvane::testing {
namespace {

ChildOptions shell(const std::string& script) { return {{"/bin/sh", "-c", script}, {}, ""}; }

TEST(ChildProcess, ReportsExitCodeOutputAndError) {
  ChildResult r = run_child(shell("cat; echo oops >&2; exit 3"), "hello");
  EXPECT_TRUE(r.status.exited);
  EXPECT_EQ(r.status.code, 3);
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(ChildProcess, ReportsSignalAndKillsAtDeadline) {
  ChildResult killed = run_child(shell("kill -TERM $$"));
  EXPECT_FALSE(killed.status.exited);
  EXPECT_EQ(killed.status.signal, SIGTERM);

  // Longer than the test may run: only the deadline ends it.
  ChildResult slow = run_child(shell("sleep 600"), {}, Milliseconds(200));
  EXPECT_TRUE(slow.status.timed_out);
  EXPECT_EQ(slow.status.signal, SIGKILL);
}

// The test environment given to quorvane_add_gtest reaches every test case.
TEST(TestEnvironment, ReachesTheTestProcess) {
  const char* probe = std::getenv("QUORVANE_TEST_SUPPORT_PROBE");
  const char* other = std::getenv("QUORVANE_TEST_SUPPORT_OTHER");
  EXPECT_STREQ(probe ? probe : "", "one");
  EXPECT_STREQ(other ? other : "", "two");
}

TEST(ChildProcess, ClearsRubyVariablesAndAppliesChanges) {
  ::setenv("RUBYOPT", "-w", 1);
  ChildOptions options = shell("echo \"[$RUBYOPT][$EXTRA]\"");
  options.env["EXTRA"] = "x";
  EXPECT_EQ(run_child(options).out, "[][x]\n");
}

TEST(ChildProcess, InteractiveReadsHonourTheDeadline) {
  ChildProcess child;
  // The child outlives the test's time limit: only the deadlines end the waits.
  ASSERT_TRUE(child.start(shell("read line; echo \"got $line\"; sleep 600")));
  ASSERT_TRUE(child.write_stdin("abc\n"));
  EXPECT_EQ(child.read_stdout(8, Milliseconds(60000)), "got abc\n");
  EXPECT_EQ(child.read_stdout(1, Milliseconds(100)), "");
  EXPECT_TRUE(child.wait(Milliseconds(50)).timed_out);
}

}  // namespace
}  // namespace quorvane::testing
