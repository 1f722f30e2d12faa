// Linux implementation of the platform layer.
#include "base/platform/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/utf8_lossy.h"

namespace qs::platform {

std::string_view thread_name(ThreadRole role) {
  switch (role) {
    case ThreadRole::kEngine:
      return "quorvane-spotif";
    case ThreadRole::kOldPlayer:
      return "quorvane-sp-old";
    case ThreadRole::kEngineWorker:
      return "quorvane-sp-run";
    case ThreadRole::kBlockingPool:
      return "quorvane-sp-blk";
  }
  // Reached only for a value outside the four listed roles, such as one cast from an integer.
  return "quorvane-sp";
}

void name_current_thread(ThreadRole role) {
  const std::string name(thread_name(role));
  // Copied into a std::string so c_str() gives a NUL-terminated text. The return code is dropped,
  // so a failure leaves the thread unnamed.
  pthread_setname_np(pthread_self(), name.c_str());
}

namespace {

// Writes everything, retrying short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // An interrupted write is retried; any other error ends the loop with false, and whatever
      // part was already written stays written.
      if (errno == EINTR) continue;
      return false;
    }
    // A short write drops only the bytes written, so the next pass sends the rest.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

bool append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_APPEND moves each write to the current end of the file. 0644 is the mode of a newly created
  // file, reduced by the umask. O_CLOEXEC keeps the descriptor out of programs started with exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes);
  ::close(fd);
  return written;
}

void write_to_stderr(std::string_view bytes) { write_all(STDERR_FILENO, bytes); }

std::filesystem::path temporary_directory() {
  // TMPDIR first, as every Linux program does; /tmp when it is unset or unusable.
  std::error_code error;
  std::filesystem::path directory = std::filesystem::temp_directory_path(error);
  // temp_directory_path fails when TMPDIR names no directory, so such a value also falls back to
  // /tmp.
  if (error || directory.empty()) return "/tmp";
  return directory;
}

// Linux paths are bytes: decode them as UTF-8, replacing what is not.
std::string lossy_path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

// On Linux, std::system_category codes are errno values, so every code passes through unchanged, 0
// included.
int errno_from_system_error(int code) { return code; }

std::optional<FileUsage> file_usage(const std::filesystem::path& path, std::error_code& error) {
  struct stat metadata {};
  // lstat describes a symbolic link itself, so a link whose target is gone still has a usage.
  if (::lstat(path.c_str(), &metadata) != 0) {
    error = std::error_code(errno, std::system_category());
    return std::nullopt;
  }
  error.clear();
  // Seconds times 10^9 plus nanoseconds: tv_sec 2 and tv_nsec 5 give 2000000005.
  return FileUsage{static_cast<std::uint64_t>(metadata.st_size),
                   static_cast<std::int64_t>(metadata.st_atim.tv_sec) * 1'000'000'000 + metadata.st_atim.tv_nsec};
}

// Linux has no registry: every key is missing.
namespace {

class NoRegistry final : public Registry {
 public:
  std::optional<Key> open_local_machine_key(const char16_t*) override { return std::nullopt; }
  RegistryQuery query_value(Key, const char16_t*, std::span<std::uint8_t>) override {
    return {RegistryStatus::kNotFound, 0};
  }
  void close_key(Key) override {}
};

}  // namespace

Registry& system_registry() {
  // Allocated on the first call and never deleted, so the returned reference stays valid through
  // static destruction.
  static NoRegistry* registry = new NoRegistry();
  return *registry;
}

}  // namespace qs::platform
