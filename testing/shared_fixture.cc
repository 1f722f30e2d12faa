#include "shared_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "temporary_folder.h"

namespace quorvane::testing {
namespace {

[[noreturn]] void abort_for_failed_lock(const char* what) {
  std::perror(what);
  std::abort();
}

// Holds an exclusive lock on `path` (created if need be) while it lives.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) abort_for_failed_lock("open");
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) abort_for_failed_lock("flock");
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

}  // namespace

std::optional<std::filesystem::path> shared_fixture(
    const std::string& name, const std::function<bool(const std::filesystem::path& folder)>& make) {
  const char* shared = std::getenv("QUORVANE_SHARED_FIXTURES");
  if (shared == nullptr || *shared == '\0') {
    // Kept until exit; a process asks for each fixture once.
    static std::vector<std::unique_ptr<TemporaryFolder>> own;
    own.push_back(std::make_unique<TemporaryFolder>());
    if (!make(own.back()->path())) return std::nullopt;
    return own.back()->path();
  }
  const std::filesystem::path root(shared);
  std::filesystem::create_directories(root);
  const std::filesystem::path folder = root / name;
  const std::filesystem::path complete = root / (name + ".complete");
  FileLock lock(root / (name + ".lock"));
  // A process that died while making them left no mark: they are made again.
  if (!std::filesystem::exists(complete)) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (!make(folder)) return std::nullopt;
    std::ofstream(complete) << name << '\n';
  }
  return folder;
}

}  // namespace quorvane::testing
