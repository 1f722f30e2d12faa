/*
 * Checks root discovery through a fake platform: the executable-folder rule, both directly and
 * through DiscoverRoot; SKELV_ROOT taking precedence; and failure when no executable path is
 * known.
 */
#include "src/root_discovery.h"

#include <gtest/gtest.h>

#include "tests/fake_platform.h"

namespace quorvane::launcher::testing {
namespace {

struct RootCase {
  std::string executable, root;
};

// With the fake's arch names, "linux-x86" is not an arch folder. A folder named "bin" itself, or
// an arch folder outside "bin", stays the root.
const RootCase kRootCases[] = {
    {"/App/bin/linux-x64/quorvane-x64", "/App"},
    {"/App/BIN/X64/quorvane-x64", "/App"},
    {"/App/bin/Windows-ARM64/quorvane-x64", "/App"},
    {"/App/bin/linux-arm64/quorvane-x64", "/App"},
    {"/App/tools/x64/quorvane-x64", "/App/tools/x64"},
    {"/App/bin/quorvane-x64", "/App/bin"},
    {"/App/bin/linux-x86/quorvane-x64", "/App/bin/linux-x86"},
    {"/App/stage/quorvane-x64", "/App/stage"},
};

TEST(LauncherRoot, FollowsTheExecutableFolderRule) {
  FakePlatform platform;
  for (const RootCase& c : kRootCases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(RootForExecutable(c.executable, platform.Values().arch_folder_names).string(), c.root);
    platform.executable = c.executable;
    EXPECT_EQ(DiscoverRoot(platform).string(), c.root);
  }
}

TEST(LauncherRoot, SkelvRootWinsWhenSetAndNotEmpty) {
  FakePlatform platform;
  platform.executable = "/App/bin/linux-x64/quorvane-x64";
  // An empty SKELV_ROOT falls back to the executable rule. A nonexistent absolute value is still
  // used, and a relative one is resolved against the current directory.
  platform.environment["SKELV_ROOT"] = "";
  EXPECT_EQ(DiscoverRoot(platform).string(), "/App");
  platform.environment["SKELV_ROOT"] = "/elsewhere/missing";
  EXPECT_EQ(DiscoverRoot(platform).string(), "/elsewhere/missing");
  platform.environment["SKELV_ROOT"] = "relative/root";
  EXPECT_EQ(DiscoverRoot(platform), std::filesystem::current_path() / "relative/root");
}

TEST(LauncherRoot, UnknownExecutableIsAStartUpFailure) {
  FakePlatform platform;
  try {
    DiscoverRoot(platform);
    FAIL();
  } catch (const LauncherFailure& failure) {
    // With no executable set on the fake, DiscoverRoot is expected to fail with exactly this text.
    EXPECT_EQ(failure.Text(), "readlink /proc/self/exe failed");
  }
}

}  // namespace
}  // namespace quorvane::launcher::testing
