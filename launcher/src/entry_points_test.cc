#include "entry_points.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform.h"
#include "temporary_folder.h"

namespace quorvane::launcher::testing {
namespace {

struct MathEntryTable {
  EntryPoint<double(double)> cos;
  EntryPoint<double(double)> absent;
};

TEST(LauncherEntryPoints, BindsRequiredAndHoldsMissingOptionalAsAbsent) {
  Platform& platform = SystemPlatform();
  std::string reason;
  LibraryHandle library = platform.LoadLibraryByName("libm.so.6", reason);
  ASSERT_NE(library, nullptr) << reason;

  MathEntryTable table;
  EntryPointBinder bind(platform, library, "Math export not found: ");
  bind.Required(table.cos, "cos");
  bind.Optional(table.absent, "no_such_function_here");
  ASSERT_TRUE(table.cos.Bound());
  EXPECT_DOUBLE_EQ(table.cos(0.0), 1.0);
  EXPECT_FALSE(table.absent);

  try {
    bind.Required(table.absent, "no_such_function_here");
    FAIL() << "a missing required entry point must fail";
  } catch (const LauncherFailure& failure) {
    EXPECT_EQ(failure.Text(), "Math export not found: no_such_function_here");
  }
}

TEST(LauncherPlatform, ReportsTheLoaderReasonWithoutThePath) {
  std::string reason;
  EXPECT_EQ(SystemPlatform().LoadLibraryByName("libquorvane_no_such_library.so", reason), nullptr);
  EXPECT_EQ(reason.rfind("libquorvane_no_such_library.so", 0), std::string::npos) << reason;
  EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
}

TEST(LauncherPlatform, BareNameLoadsTryTheSearchFoldersFirst) {
  namespace fs = std::filesystem;
  quorvane::testing::TemporaryFolder empty, folder;
  const std::string name = "libquorvane_search_probe.so";
  fs::create_symlink(std::string(QUORVANE_FAKE_RUBY_DIR) + "/libquorvane_fake_ruby_full.so", folder.path() / name);
  ::setenv("LD_LIBRARY_PATH", "/old", 1);

  Platform& platform = SystemPlatform();
  std::string reason;
  EXPECT_EQ(platform.LoadLibraryByName(name, reason), nullptr);  // not on the system's own path
  platform.AddLibrarySearchFolders({empty.path(), folder.path()}, folder.path());
  LibraryHandle library = platform.LoadLibraryByName(name, reason);
  ASSERT_NE(library, nullptr) << reason;
  EXPECT_NE(platform.FindSymbol(library, "ruby_init"), nullptr);
  // Child processes find the same folders through the loader's variable.
  EXPECT_EQ(platform.GetEnvironment("LD_LIBRARY_PATH"),
            empty.path().string() + ":" + folder.path().string() + ":/old");
}

}  // namespace
}  // namespace quorvane::launcher::testing
