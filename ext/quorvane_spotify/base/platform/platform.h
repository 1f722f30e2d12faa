// What the streaming library needs of the operating system, behind one narrow
// interface with one implementation file per platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace qs::platform {

// Threads the library starts. Windows shows each role's full name; Linux
// allows 15 bytes, so there each role has a fixed short name of its own.
enum class ThreadRole {
  kEngine,     // the engine thread, "quorvane-spotify" in full
  kOldPlayer,  // the short-lived thread that releases a replaced player, "quorvane-spotify-old"
  kEngineWorker,  // the two workers of the engine's runtime
  kBlockingPool,  // the engine's threads for blocking work
};

// The name the system shows for a role's thread (on Linux "quorvane-spotif",
// "quorvane-sp-old", "quorvane-sp-run", "quorvane-sp-blk").
std::string_view thread_name(ThreadRole role);

// Names the calling thread; failures are ignored.
void name_current_thread(ThreadRole role);

// Appends `bytes` to the file at `path` in one write on a descriptor opened for
// appending (created when missing; others may read, write and delete it), then
// closes it. Lines written this way by several threads never interleave.
// Failures are ignored: false, and the bytes are lost.
bool append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to the standard error stream in one write; failures are ignored.
void write_to_stderr(std::string_view bytes);

// The system's temporary directory.
std::filesystem::path temporary_directory();

// A path as UTF-8 text; whatever cannot be represented becomes U+FFFD (bytes
// that are not UTF-8 on Linux, unpaired UTF-16 surrogates on Windows).
std::string lossy_path_text(const std::filesystem::path& path);

// The <cerrno> value meaning what `code` of std::system_category means: on
// Linux the code is that value already; Windows translates its Win32 and
// Winsock codes, and answers 0 for a code no errno value describes.
int errno_from_system_error(int code);

// What the cache's size limiter reads of a file: its size and its last
// access, in nanoseconds since 1970. A link is described itself, not followed.
struct FileUsage {
  std::uint64_t size;
  std::int64_t access_time_ns;
};

// Absent, with `error` set (std::system_category), when the file cannot be read.
std::optional<FileUsage> file_usage(const std::filesystem::path& path, std::error_code& error);

// The narrow registry layer the client identity reads the operating-system
// version through: open a key under the local-machine root, query a value,
// close the key. Names are NUL-terminated UTF-16 texts. Windows answers from
// its registry; other systems have none and answer "not found".
enum class RegistryStatus {
  kSuccess,   // the value's bytes were written; byte_count says how many
  kMoreData,  // the buffer is too small; byte_count is the size needed
  kNotFound,
  kFailure,
};

struct RegistryQuery {
  RegistryStatus status;
  std::uint32_t byte_count;
};

class Registry {
 public:
  using Key = std::uintptr_t;

  virtual ~Registry() = default;
  // Opens HKEY_LOCAL_MACHINE\<path> for reading; absent on any failure.
  virtual std::optional<Key> open_local_machine_key(const char16_t* path) = 0;
  // Reads the value's bytes into `buffer`, whatever the value's type.
  virtual RegistryQuery query_value(Key key, const char16_t* name, std::span<std::uint8_t> buffer) = 0;
  virtual void close_key(Key key) = 0;
};

// The registry of this system (process-wide, never destroyed).
Registry& system_registry();

}  // namespace qs::platform
