/*
 * Tests ComposeSearchPath's joining rules and SetupEnvironment's writes, using a FakePlatform. The
 * fake records each environment write in order, plus the folders and runtime folder handed to the
 * library search. The expected "linux", "x64", "3.1.0" and ':' are the fake platform's values.
 */
#include "src/environment_setup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/launcher_failure.h"
#include "src/search_path.h"
#include "temporary_folder.h"
#include "tests/fake_platform.h"

namespace quorvane::launcher::testing {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TemporaryFolder;

// One joining case: folders, the old value (absent or set) and the text expected.
struct SearchPathCase {
  std::vector<fs::path> folders;
  std::optional<std::string> old_value;
  std::string expected;
};

// An absent and an empty old value give the same result. No folders leave the old value as it was,
// and no case leaves a stray separator.
const SearchPathCase kSearchPathCases[] = {
    {{"/r/bin/linux-x64", "/r/bin"}, "/usr/bin:/bin", "/r/bin/linux-x64:/r/bin:/usr/bin:/bin"},
    {{}, "/usr/bin", "/usr/bin"},
    {{"/r"}, std::nullopt, "/r"},
    {{"/r"}, "", "/r"},
    {{}, std::nullopt, ""},
    {{}, "", ""},
};

TEST(LauncherSearchPath, JoinsFoldersInFrontOfTheOldValue) {
  for (const SearchPathCase& c : kSearchPathCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ComposeSearchPath(c.folders, c.old_value, ':'), c.expected);
  }
}

TEST(LauncherEnvironment, SetsVariablesInOrderThenTheSearchPath) {
  TemporaryFolder temp;
  const fs::path root = temp.path();
  // runtime_dir exists, but its ruby_builtin_dlls does not, so that candidate must be dropped.
  const fs::path runtime_dir = root / "bin" / "linux-x64";
  fs::create_directories(runtime_dir);
  // Creates root/ruby/lib and its ruby_builtin_dlls, which the expected list below treats as both
  // fallback candidates.
  fs::create_directories(root / "ruby" / "lib" / "ruby_builtin_dlls");

  FakePlatform platform;
  platform.executable = runtime_dir / "quorvane-x64";
  platform.environment["PATH"] = "/usr/bin";
  SetupEnvironment(platform, root, runtime_dir, root / "ruby");

  // PATH comes last because PrepareDllSearchPath runs after the seven fixed variables.
  const std::vector<std::string> order = {"SKELV_ROOT", "SKELV_LAUNCHER_EXECUTABLE_PATH", "SKELV_LAUNCHER_PLATFORM",
                                          "SKELV_LAUNCHER_ARCH", "SKELV_RUBY_ROOT", "GEM_HOME", "GEM_PATH", "PATH"};
  EXPECT_EQ(platform.environment_writes, order);
  EXPECT_EQ(platform.environment["SKELV_ROOT"], root.string());
  EXPECT_EQ(platform.environment["SKELV_LAUNCHER_EXECUTABLE_PATH"], (runtime_dir / "quorvane-x64").string());
  EXPECT_EQ(platform.environment["SKELV_LAUNCHER_PLATFORM"], "linux");
  EXPECT_EQ(platform.environment["SKELV_LAUNCHER_ARCH"], "x64");
  EXPECT_EQ(platform.environment["SKELV_RUBY_ROOT"], runtime_dir.string());
  EXPECT_EQ(platform.environment["GEM_HOME"], (runtime_dir / "lib/ruby/gems/3.1.0").string());
  EXPECT_EQ(platform.environment["GEM_PATH"], platform.environment["GEM_HOME"]);

  // runtime_dir/ruby_builtin_dlls and ruby/lib... exist only partly: missing ones are left out.
  const std::vector<fs::path> existing = {runtime_dir, root / "bin", root, root / "ruby/lib",
                                          root / "ruby/lib/ruby_builtin_dlls"};
  // Matches candidate order: runtime_dir, its parent root/bin, its grandparent root, then the two
  // fallback folders.
  EXPECT_EQ(platform.search_folders, existing);
  EXPECT_EQ(platform.search_runtime_dir, runtime_dir);
  EXPECT_EQ(platform.environment["PATH"], ComposeSearchPath(existing, "/usr/bin", ':'));
}

TEST(LauncherEnvironment, NoCandidateAndNoPathGiveAnEmptyPath) {
  FakePlatform platform;
  platform.executable = "/nowhere/quorvane-x64";
  // Nothing under /nowhere exists and PATH is unset, yet PATH is still written, as an empty value.
  SetupEnvironment(platform, "/nowhere/root", "/nowhere/root/bin/linux-x64", "/nowhere/root/ruby");
  EXPECT_EQ(platform.environment.at("PATH"), "");
  EXPECT_TRUE(platform.search_folders.empty());
}

TEST(LauncherEnvironment, AFolderThatCannotBeTestedIsAStartUpFailure) {
  TemporaryFolder temp;
  const fs::path runtime_dir = temp.path() / "bin" / "linux-x64";
  fs::create_directories(runtime_dir.parent_path());
  // A link to itself makes the status query fail with a loop error rather than "not found", so
  // PathExists throws instead of returning false.
  fs::create_symlink(runtime_dir, runtime_dir);  // a loop: not "not found"
  FakePlatform platform;
  try {
    PrepareDllSearchPath(platform, runtime_dir, temp.path() / "ruby");
    FAIL();
  } catch (const LauncherFailure& failure) {
    // FileSystemFailure's layout: operation, the system's message, then the quoted path.
    EXPECT_EQ(failure.Text(), "exists: Too many levels of symbolic links: \"" + runtime_dir.string() + "\"");
  }
}

}  // namespace
}  // namespace quorvane::launcher::testing
