#include "src/runtime_session.h"

#include <gtest/gtest.h>

namespace quorvane::launcher::testing {
namespace {

struct ExitCodeCase {
  int cleanup, state;
  bool exit_request;
  int exit_code;
};

const ExitCodeCase kExitCodeCases[] = {
    {0, 0, false, 0},  // the program ran to its end
    {1, 6, false, 1},  // a script error: the runtime's failure status
    {0, 6, false, 6},  // no status from clean-up: the evaluation state
    {3, 6, true, 3},   // exit 3
    {0, 6, true, 0},   // exit: a normal end, not the evaluation state
};

TEST(LauncherExitCode, FollowsCleanUpAndEvaluationState) {
  for (const ExitCodeCase& c : kExitCodeCases) {
    SCOPED_TRACE(::testing::Message() << c.cleanup << "/" << c.state << "/" << c.exit_request);
    EXPECT_EQ(ExitCodeAfterCleanup(c.cleanup, {c.state, c.exit_request}), c.exit_code);
  }
}

}  // namespace
}  // namespace quorvane::launcher::testing
