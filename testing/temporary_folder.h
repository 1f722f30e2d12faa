// Temporary files and folders for tests, removed with everything in them when
// the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::testing {

// A new, empty folder in the system's temporary folder.
class TemporaryFolder {
 public:
  TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the folder, as text (what C file-name parameters take).
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A new file in the system's temporary folder holding `contents`; its name
// ends in `suffix`.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& contents, const std::string& suffix = ".pem");
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quorvane::testing
