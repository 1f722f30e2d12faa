/*
 * Checks record formatting against fixed broken-down times, and checks appending against real
 * files in a temporary folder.
 */
#include "src/launcher_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "src/launcher_failure.h"
#include "temporary_folder.h"

namespace quorvane::launcher::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::testing::TemporaryFolder;

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  // Zero-initialised, then given the year as an offset from 1900 and a zero-based month; the
  // timestamp format reads only date and time fields.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(LauncherRecords, FormatsTraceAndLogRecords) {
  const std::tm t = At(2026, 11, 18, 6, 35, 23);
  EXPECT_EQ(FormatTraceRecord(t, 412'070'000ns, "before ruby_init"),
            "2026-11-18 06:35:23 +412.07ms before ruby_init\n");
  EXPECT_EQ(FormatTraceRecord(t, 0ns, "x"), "2026-11-18 06:35:23 +0.00ms x\n");
  // 1'234'567'891 ns is 1234.567891 ms, printed rounded as 1234.57. Embedded newlines in the text
  // pass through unchanged.
  EXPECT_EQ(FormatTraceRecord(t, 1'234'567'891ns, "a\nb"), "2026-11-18 06:35:23 +1234.57ms a\nb\n");
  EXPECT_EQ(FormatLogRecord(At(2027, 1, 2, 3, 4, 5), "line one\nline two"),
            "2027-01-02 03:04:05\nline one\nline two\n");
}

TEST(LauncherRecords, AppendCreatesTheFolderAndAppends) {
  TemporaryFolder temp;
  const fs::path file = temp.path() / "a" / "b" / "log.txt";
  AppendRecord(file, "one\n");
  AppendRecord(file, "two\n");
  EXPECT_EQ(ReadFile(file), "one\ntwo\n");
}

TEST(LauncherRecords, AFolderThatCannotBeMadeIsAStartUpFailure) {
  TemporaryFolder temp;
  // A plain file stands where a folder is needed, so creating "file/sub" must fail. The check only
  // requires the message to start with the operation, the reason and the folder.
  std::ofstream(temp.path() / "file") << "x";
  try {
    AppendRecord(temp.path() / "file" / "sub" / "log.txt", "x");
    FAIL();
  } catch (const LauncherFailure& failure) {
    EXPECT_EQ(failure.Text().rfind("create_directories: Not a directory: \"" + temp.path().string(), 0), 0u)
        << failure.Text();
  }
}

}  // namespace
}  // namespace quorvane::launcher::testing
