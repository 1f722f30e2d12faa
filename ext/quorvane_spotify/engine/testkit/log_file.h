// The library log in a fresh file of the temporary folder, named after the
// process (test processes run side by side), installed as the log path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qs::testkit {

class LogFile {
 public:
  LogFile();
  const std::filesystem::path& path() const { return path_; }
  // Every line written so far, without its line feed.
  std::vector<std::string> lines() const;
  // Forgets what was written so far.
  void clear() const;

 private:
  std::filesystem::path path_;
};

}  // namespace qs::testkit
