/*
 * Tests the entry-point binder against the C math library, and tests the system platform's library
 * loading, search folders, program-data reading and memory requests. The tests load shared objects
 * by Linux names and read LD_LIBRARY_PATH, so they exercise the Linux platform layer. The
 * huge-page test is compiled only on Linux. The search-folder test changes LD_LIBRARY_PATH in the
 * test process and leaves it changed.
 */
#include "src/entry_points.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <span>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "platform/platform.h"
#include "temporary_folder.h"

namespace quorvane::launcher::testing {
namespace {

// A table like the runtime's: one entry bound to a real export, one named for a symbol no library
// has.
struct MathEntryTable {
  EntryPoint<double(double)> cos;
  EntryPoint<double(double)> absent;
};

TEST(LauncherEntryPoints, BindsRequiredAndHoldsMissingOptionalAsAbsent) {
  Platform& platform = SystemPlatform();
  std::string reason;
  // libm.so.6 is the math library's versioned name, so the load goes by name through the loader's
  // own search.
  LibraryHandle library = platform.LoadLibraryByName("libm.so.6", reason);
  ASSERT_NE(library, nullptr) << reason;

  MathEntryTable table;
  EntryPointBinder bind(platform, library, "Math export not found: ");
  bind.Required(table.cos, "cos");
  // Optional binding of a missing name leaves the entry null instead of throwing.
  bind.Optional(table.absent, "no_such_function_here");
  ASSERT_TRUE(table.cos.Bound());
  EXPECT_DOUBLE_EQ(table.cos(0.0), 1.0);
  EXPECT_FALSE(table.absent);

  try {
    // Required binds first, then throws the binder's prefix followed by the name.
    bind.Required(table.absent, "no_such_function_here");
    FAIL() << "a missing required entry point must fail";
  } catch (const LauncherFailure& failure) {
    EXPECT_EQ(failure.Text(), "Math export not found: no_such_function_here");
  }
}

TEST(LauncherPlatform, ReportsTheLoaderReasonWithoutThePath) {
  std::string reason;
  EXPECT_EQ(SystemPlatform().LoadLibraryByName("libquorvane_no_such_library.so", reason), nullptr);
  // rfind at position 0 only tests whether reason starts with the library name. The platform must
  // pass on the loader's reason, not a text led by the path.
  EXPECT_EQ(reason.rfind("libquorvane_no_such_library.so", 0), std::string::npos) << reason;
  EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
}

TEST(LauncherPlatform, BareNameLoadsTryTheSearchFoldersFirst) {
  namespace fs = std::filesystem;
  // empty holds no library and is listed first, to show that an earlier folder without the file
  // does not stop the search.
  quorvane::testing::TemporaryFolder empty, folder;
  const std::string name = "libquorvane_search_probe.so";
  // Puts the fake runtime under a name that nothing on the system's own path resolves.
  fs::create_symlink(std::string(QUORVANE_FAKE_RUBY_DIR) + "/libquorvane_fake_ruby_full.so", folder.path() / name);
  ::setenv("LD_LIBRARY_PATH", "/old", 1);

  Platform& platform = SystemPlatform();
  std::string reason;
  EXPECT_EQ(platform.LoadLibraryByName(name, reason), nullptr);  // not on the system's own path
  platform.AddLibrarySearchFolders({empty.path(), folder.path()}, folder.path());
  LibraryHandle library = platform.LoadLibraryByName(name, reason);
  ASSERT_NE(library, nullptr) << reason;
  // Finding ruby_init shows that the name resolved to the fake runtime.
  EXPECT_NE(platform.FindSymbol(library, "ruby_init"), nullptr);
  // Child processes find the same folders through the loader's variable.
  EXPECT_EQ(platform.GetEnvironment("LD_LIBRARY_PATH"),
            empty.path().string() + ":" + folder.path().string() + ":/old");
}

// Read-only data of the test program, over many pages and not a whole number of them.
constexpr auto kProgramData = [] {
  // 100001 bytes is 24 full 4096-byte pages plus 1697. Adding i/4096 makes each page's bytes
  // differ, so a misplaced page fails the compare.
  std::array<unsigned char, 100001> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 31 + i / 4096);
  return bytes;
}();

TEST(LauncherPlatform, ReadsProgramDataOnceAsItIs) {
  int reads = 0;
  // The callback must run exactly once, with the whole data at its original size and bytes.
  SystemPlatform().ReadProgramData(kProgramData, [&](std::span<const unsigned char> bytes) {
    ++reads;
    ASSERT_EQ(bytes.size(), kProgramData.size());
    EXPECT_EQ(std::memcmp(bytes.data(), kProgramData.data(), bytes.size()), 0);
  });
  EXPECT_EQ(reads, 1);
}

#ifdef __linux__
// The runtime turns huge pages off for the process; the platform allows them only
// while it makes its own memory and must leave the setting as it found it.
TEST(LauncherPlatform, MemoryRequestsLeaveTheHugePageSettingAsItWas) {
  const int before = ::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
  // Runs with huge pages disabled and then enabled, so the platform must restore each value.
  for (int setting : {1, 0}) {
    ASSERT_EQ(::prctl(PR_SET_THP_DISABLE, setting, 0, 0, 0), 0);
    SystemPlatform().PrepareProcessHeap();
    // 3 MiB plus 5 bytes: several megabytes, not page-aligned. Writing the first and last bytes
    // shows the whole span is usable.
    const std::size_t size = (std::size_t{3} << 20) + 5;
    const std::span<unsigned char> lasting = SystemPlatform().AllocateLasting(size);
    ASSERT_EQ(lasting.size(), size);
    lasting.front() = 1;
    lasting.back() = 2;
    SystemPlatform().ReadProgramData(kProgramData, [](std::span<const unsigned char>) {});
    // After the heap, lasting-memory and program-data calls, the setting must be the one this pass
    // set.
    EXPECT_EQ(::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), setting);
  }
  ::prctl(PR_SET_THP_DISABLE, before, 0, 0, 0);
}
#endif

}  // namespace
}  // namespace quorvane::launcher::testing
