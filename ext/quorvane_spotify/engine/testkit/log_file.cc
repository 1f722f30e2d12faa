/*
 * Gives each LogFile a numbered path in the gtest temporary folder, removes any leftover file
 * there and points the library log at it.
 */
#include "engine/testkit/log_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>

#include <fmt/format.h>

#include "engine/base/log.h"

namespace qs::testkit {

LogFile::LogFile() {
  // The static counter gives each LogFile in one process its own name.
  static std::atomic<int> count{0};
  path_ = std::filesystem::path(testing::TempDir()) / fmt::format("qs-engine-{}-{}.log", getpid(), ++count);
  std::filesystem::remove(path_);
  set_log_path(path_);
}

std::vector<std::string> LogFile::lines() const {
  std::vector<std::string> lines;
  std::ifstream in(path_, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void LogFile::clear() const { std::filesystem::remove(path_); }

}  // namespace qs::testkit
