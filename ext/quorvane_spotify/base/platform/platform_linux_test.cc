/*
 * Exercises the Linux platform layer against the real system. Thread names are set and read back
 * through pthreads, and TMPDIR is switched to show how the temporary folder is chosen. Files are
 * created, appended to and examined with lstat, each test in its own path under the test runner's
 * temporary folder.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "base/platform/platform.h"

namespace qs::platform {
namespace {

namespace fs = std::filesystem;

TEST(PlatformLinux, ThreadNamesAreDistinctAndFitFifteenBytes) {
  std::set<std::string> names;
  for (ThreadRole role :
       {ThreadRole::kEngine, ThreadRole::kOldPlayer, ThreadRole::kEngineWorker, ThreadRole::kBlockingPool}) {
    const std::string name(thread_name(role));
    EXPECT_LE(name.size(), 15u) << name;
    EXPECT_TRUE(names.insert(name).second) << name;
    std::string seen;
    // Each name is set on a fresh thread and read back there, so naming one role cannot affect the
    // next check.
    std::thread([&] {
      name_current_thread(role);
      // 16 bytes hold the 15-byte limit plus the terminating NUL.
      char buffer[16] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      seen = buffer;
    }).join();
    EXPECT_EQ(seen, name);
  }
  EXPECT_EQ(thread_name(ThreadRole::kEngine), "quorvane-spotif");
  EXPECT_EQ(thread_name(ThreadRole::kOldPlayer), "quorvane-sp-old");
  EXPECT_EQ(thread_name(ThreadRole::kEngineWorker), "quorvane-sp-run");
  EXPECT_EQ(thread_name(ThreadRole::kBlockingPool), "quorvane-sp-blk");
}

TEST(PlatformLinux, TemporaryDirectoryFollowsTmpdirElseTmp) {
  const fs::path existing = fs::path(testing::TempDir()) / "platform_tmpdir";
  fs::create_directories(existing);
  // setenv changes the environment of the whole test process, so TMPDIR is unset again at the end
  // of the test.
  setenv("TMPDIR", existing.c_str(), 1);
  EXPECT_EQ(temporary_directory(), existing);
  // A TMPDIR that names no existing directory is ignored, and the answer is /tmp.
  setenv("TMPDIR", "/nonexistent-directory-for-this-test", 1);
  EXPECT_EQ(temporary_directory(), fs::path("/tmp"));
  unsetenv("TMPDIR");
  EXPECT_EQ(temporary_directory(), fs::path("/tmp"));
}

TEST(PlatformLinux, PathTextReplacesWhatIsNotUtf8) {
  EXPECT_EQ(lossy_path_text("/tmp/K\xC3\xB6ln"), "/tmp/K\xC3\xB6ln");
  // The lone 0xFF byte is not UTF-8, so it becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(lossy_path_text("/tmp/\xFF"), "/tmp/\xEF\xBF\xBD");
}

TEST(PlatformLinux, AppendCreatesAndAppends) {
  const fs::path file = fs::path(testing::TempDir()) / "platform_append.txt";
  fs::remove(file);
  EXPECT_TRUE(append_to_file(file, "one\n"));
  EXPECT_TRUE(append_to_file(file, "two\n"));
  // Two appends of 4 bytes each leave 8 bytes, showing that the second append did not overwrite
  // the first.
  EXPECT_EQ(fs::file_size(file), 8u);
  // open cannot create a file in a missing folder, so the append reports false.
  EXPECT_FALSE(append_to_file("/nonexistent-directory/x.txt", "lost\n"));
}

TEST(PlatformLinux, SystemErrorsAreErrnoValues) {
  // The mapping is the identity, 0 included.
  for (int code : {ENOENT, EACCES, ECONNREFUSED, ETIMEDOUT, 0}) EXPECT_EQ(errno_from_system_error(code), code);
}

TEST(PlatformLinux, FileUsageDescribesTheEntryItself) {
  const fs::path folder = fs::path(testing::TempDir()) / "platform_usage";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path file = folder / "audio.bin";
  std::ofstream(file) << "12345";
  struct stat metadata {};
  ASSERT_EQ(::lstat(file.c_str(), &metadata), 0);

  // The error starts set so that the check below shows a success clears it.
  std::error_code error = std::make_error_code(std::errc::io_error);
  const auto usage = file_usage(file, error);
  ASSERT_TRUE(usage.has_value());
  EXPECT_FALSE(error);
  EXPECT_EQ(usage->size, 5u);
  // The expected time is built from the same lstat data that file_usage reads.
  EXPECT_EQ(usage->access_time_ns, metadata.st_atim.tv_sec * 1'000'000'000LL + metadata.st_atim.tv_nsec);

  // A dangling link is still an entry of its own.
  fs::create_symlink(folder / "gone", folder / "link");
  // The link's target does not exist, yet lstat succeeds on the link itself.
  EXPECT_TRUE(file_usage(folder / "link", error).has_value());

  EXPECT_FALSE(file_usage(folder / "missing", error).has_value());
  // The failing lstat leaves errno ENOENT, which is carried in the system category.
  EXPECT_EQ(error, std::error_code(ENOENT, std::system_category()));
}

}  // namespace
}  // namespace qs::platform
