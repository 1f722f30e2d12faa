/*
 * Runs the whole launcher against FakePlatform to check how RunLauncher reports failures that
 * happen before and after the launcher options are stored.
 */
#include "src/launcher_main.h"

#include <gtest/gtest.h>

#include "temporary_folder.h"
#include "tests/fake_platform.h"

namespace quorvane::launcher::testing {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TemporaryFolder;

TEST(LauncherEntry, FailureBeforeOptionsAreStoredIsOnlyShown) {
  TemporaryFolder temp;
  FakePlatform platform;
  platform.environment["SKELV_ROOT"] = temp.path().string();
  // "-launcher-bootstrap" without a value fails while switches are parsed, before options exist.
  // The error is shown but no log is written, so the folder stays empty.
  platform.arguments = {"quorvane-x64", "--launcher-log=log.txt", "-launcher-bootstrap"};
  EXPECT_EQ(RunLauncher(platform, {}), 1);
  EXPECT_EQ(platform.shown_errors, std::vector<std::string>{"launcher-bootstrap requires a path"});
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(LauncherEntry, LaterFailureIsLoggedAndShown) {
  TemporaryFolder temp;
  FakePlatform platform;
  platform.environment["SKELV_ROOT"] = temp.path().string();
  platform.executable = temp.path() / "quorvane-x64";
  // The relative log path ends up under the root, as the check below shows.
  platform.arguments = {"quorvane-x64", "--launcher-log=logs/log.txt"};
  EXPECT_EQ(RunLauncher(platform, {}), 1);
  // No runtime library exists, so loading fails and lists both tried paths: the runtime folder,
  // then the fallback ruby/lib.
  const std::string expected = "Cannot load Ruby DLL:\n  " + (temp.path() / "bin/linux-x64/libruby-test.so").string() +
                               ": file not found\n  " + (temp.path() / "ruby/lib/libruby-test.so").string() +
                               ": file not found\n";
  EXPECT_EQ(platform.shown_errors, std::vector<std::string>{expected});
  EXPECT_TRUE(fs::exists(temp.path() / "logs/log.txt"));
}

}  // namespace
}  // namespace quorvane::launcher::testing
