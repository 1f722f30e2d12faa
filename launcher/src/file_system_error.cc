/*
 * Turns std::filesystem error codes into LauncherFailure texts. It wraps two file-system calls so
 * that their errors surface as those failures.
 */
#include "src/file_system_error.h"

#include <string>

#include "src/path_text.h"

namespace quorvane::launcher {

namespace fs = std::filesystem;

LauncherFailure FileSystemFailure(std::string_view operation, std::error_code error,
                                  const fs::path& path) {
  std::string text(operation);
  text += ": ";
  text += error.message();
  text += ": \"";
  text += PathToUtf8(path);
  text += "\"";
  return LauncherFailure(std::move(text));
}

bool PathExists(const fs::path& path) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  // The type is tested before the error code, so a missing path reads as false whatever the code
  // holds.
  if (status.type() == fs::file_type::not_found) return false;
  if (error) throw FileSystemFailure("exists", error, path);
  return fs::exists(status);
}

void CreateDirectories(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  // Already-existing folders are not an error.
  if (error) throw FileSystemFailure("create_directories", error, folder);
}

}  // namespace quorvane::launcher
