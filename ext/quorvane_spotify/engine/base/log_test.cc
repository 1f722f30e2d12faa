/*
 * Tests log_line against real files and a redirected standard error. They check which destinations
 * get each line as the path and QUORVANE_SPOTIFY_DEBUG change, that a deleted log file is created
 * again, that lines from four threads arrive whole, and that an unwritable path is survived.
 */
#include "engine/base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qs {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path fresh_file(const char* name) {
  const fs::path path = fs::path(testing::TempDir()) / name;
  fs::remove(path);
  return path;
}

// Captures what the process writes to its standard error stream.
class StderrCapture {
 public:
  StderrCapture() : path_(fresh_file("log_test_stderr.txt")) {
    // Flushing first keeps output buffered before the capture out of the file, and dup keeps the
    // real descriptor so finish() can put it back.
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    FILE* file = std::fopen(path_.c_str(), "w");
    dup2(fileno(file), STDERR_FILENO);
    // Closing the FILE leaves the capture working, because dup2 gave descriptor 2 its own
    // reference to the opened file.
    std::fclose(file);
  }
  std::string finish() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    return read_file(path_);
  }

 private:
  fs::path path_;
  int saved_ = -1;
};

TEST(LogLine, FileWheneverAPathIsSetStderrWheneverTheVariableExists) {
  unsetenv("QUORVANE_SPOTIFY_DEBUG");
  StderrCapture stderr_capture;
  log_line("[spotify] dropped: no path, no variable");

  setenv("QUORVANE_SPOTIFY_DEBUG", "", 1);  // any value counts, even an empty one
  log_line("[spotify] only to stderr");

  const fs::path first = fresh_file("log_test_first.log");
  set_log_path(first);
  log_line("[spotify] to the first file and stderr");

  unsetenv("QUORVANE_SPOTIFY_DEBUG");
  const fs::path second = fresh_file("log_test_second.log");
  set_log_path(second);
  log_line("[spotify] to the second file only");

  fs::remove(second);  // the host may delete the file between lines
  log_line("[spotify] recreated");

  // Only the two lines logged while the variable existed reach stderr; the first line had no
  // destination at all.
  EXPECT_EQ(stderr_capture.finish(),
            "[spotify] only to stderr\n[spotify] to the first file and stderr\n");
  EXPECT_EQ(read_file(first), "[spotify] to the first file and stderr\n");
  EXPECT_EQ(read_file(second), "[spotify] recreated\n");
}

TEST(LogLine, ConcurrentLinesNeverInterleave) {
  const fs::path path = fresh_file("log_test_concurrent.log");
  set_log_path(path);
  constexpr int kThreads = 4, kLines = 200;
  const std::string padding(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) log_line("[spotify] " + std::to_string(t) + " " + padding);
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream lines(read_file(path));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // Each line must be the 10-byte prefix, a one-digit thread number, a space and the padding.
    // Any interleaving changes a length or the line count.
    ASSERT_EQ(line.size(), 10 + 1 + 1 + padding.size()) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogLine, UnwritablePathLosesTheLineSilently) {
  set_log_path("/nonexistent-directory/spotify.log");
  log_line("[spotify] lost");
  SUCCEED();
}

}  // namespace
}  // namespace qs
