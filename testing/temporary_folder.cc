/*
 * Creates uniquely named temporary folders and files under the system temp directory, aborting
 * when creation fails, and removes them on destruction while ignoring errors.
 */
#include "temporary_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace quorvane::testing {
namespace {

// A test cannot go on without its files: a broken temporary folder ends it.
[[noreturn]] void abort_with_system_error(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern then holds the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) abort_with_system_error("mkdtemp");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

TemporaryFile::TemporaryFile(const std::string& contents, const std::string& suffix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("quorvane-test-XXXXXX" + suffix)).string();
  // Passing the suffix length tells mkstemps to keep the suffix after the X's it replaces.
  const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) abort_with_system_error("mkstemps");
  ::close(fd);
  path_ = pattern;
  // The file was created empty and is written through a new stream, in binary mode so contents are
  // byte-exact.
  std::ofstream(path_, std::ios::binary) << contents;
}

TemporaryFile::~TemporaryFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace quorvane::testing
