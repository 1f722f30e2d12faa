// The launcher's platform layer on Linux: /proc/self/exe, dlopen, environ, stderr,
// anonymous mappings.
#include "platform/linux/platform_linux.h"

#include <dlfcn.h>
#include <langinfo.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "src/launcher_failure.h"
#include "src/path_text.h"
#include "src/search_path.h"

#ifndef QUORVANE_RUBY_LIBRARY_NAME
#error "QUORVANE_RUBY_LIBRARY_NAME must name the runtime library (LIBRUBY_SONAME)"
#endif
#ifndef QUORVANE_RUBY_API_VERSION
#error "QUORVANE_RUBY_API_VERSION must give the runtime's library version (ruby_version)"
#endif

namespace quorvane::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 8> kArchFolderNames = {
    "windows-x86", "windows-x64", "windows-arm64", "linux-x64", "linux-arm64", "x86", "x64", "arm64"};

constexpr PlatformValues kLinuxValues = {
    .platform_name = "linux",
    .arch_name = "x64",
    .runtime_source_folder = "bin/linux-x64",
    .runtime_library_name = QUORVANE_RUBY_LIBRARY_NAME,
    .runtime_api_version = QUORVANE_RUBY_API_VERSION,
    .fallback_library_folder = "lib",
    .path_list_separator = ':',
    .arch_folder_names = kArchFolderNames,
    .executable_path_failure = "readlink /proc/self/exe failed",
};

// MADV_POPULATE_WRITE (Linux 5.14), spelled out for older headers.
constexpr int kPopulateWrite = 23;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::vector<std::string>& ProcessArguments() {
  static auto* arguments = new std::vector<std::string>();
  return *arguments;
}

// dlerror() text without the "<path>: " that glibc puts in front of it.
std::string DlErrorReason(const std::string& path) {
  const char* raw = dlerror();
  std::string reason = raw != nullptr ? raw : "unknown error";
  const std::string prefix = path + ": ";
  if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
  return reason;
}

// Makes the untouched, 2 MiB-aligned span present, in huge pages where the system
// grants them. Both requests are hints: older kernels refuse them and pages then
// arrive one by one, by fault. The runtime turns huge pages off for the whole
// process when it starts (against its own sparse heaps); they are allowed again
// only while these pages are made, and the setting is then put back as it was.
void MakePresentInHugePages(unsigned char* aligned, std::size_t size) {
  const int huge_pages_off = ::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
  if (huge_pages_off > 0) ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
  ::madvise(aligned, size, MADV_HUGEPAGE);
  ::madvise(aligned, size, kPopulateWrite);
  if (huge_pages_off > 0) ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

// The C library's heap takes most of what the runtime allocates while it starts
// and loads its first scripts (compiled code, tables, string buffers): 2-3 MiB up
// to the root script, more with each library loaded, every page first touched by
// a fault. Huge pages right above the heap's current top hold the next 8 MiB at
// one fault per 2 MiB (with less, most library loads still paid per page).
// glibc's heap only: with another allocator (or a sanitizer's) the layout checks
// below fail and nothing is made. Setting the heap's parameters stops glibc from
// sliding its threshold for blocks in mappings of their own; it stays at its
// starting value.
void PrepareHeapInHugePages() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if __GLIBC_PREREQ(2, 33)
  constexpr std::size_t kHeapHugePages = 4;
  constexpr std::size_t kReserved = kHeapHugePages * kHugePage;
  constexpr std::size_t kChunkHeader = 2 * sizeof(std::size_t);
  constexpr int kDefaultMapThreshold = 128 * 1024;
  auto* const end = static_cast<unsigned char*>(::sbrk(0));
  if (end == reinterpret_cast<unsigned char*>(-1)) return;
  unsigned char* const top = end - ::mallinfo2().keepcost;
  auto* const aligned = reinterpret_cast<unsigned char*>(
      (reinterpret_cast<std::uintptr_t>(top) + 4 * kChunkHeader + kHugePage - 1) &
      ~static_cast<std::uintptr_t>(kHugePage - 1));
  // From here on the heap keeps that much free room at its top: it grows into the
  // huge pages, and freeing never hands parts of them back.
  if (::mallopt(M_TOP_PAD, static_cast<int>(kReserved)) == 0) return;
  // A block below the boundary, never freed, has the heap's next block start
  // right at it (its header, the heap's only write, stays below, so the span is
  // still untouched). It comes from the heap, whatever its size, not a mapping.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(2 * kHugePage));
  static void* gap = nullptr;
  gap = std::malloc(static_cast<std::size_t>(aligned - top) - 2 * kChunkHeader);
  ::mallopt(M_MMAP_THRESHOLD, kDefaultMapThreshold);
  const unsigned char* const new_end = static_cast<unsigned char*>(::sbrk(0));
  if (gap != top + kChunkHeader || new_end - ::mallinfo2().keepcost != aligned - kChunkHeader ||
      new_end < aligned + kReserved) {
    std::free(gap);
    gap = nullptr;
    return;
  }
  MakePresentInHugePages(aligned, kReserved);
#endif
#endif
}

// `size` bytes (rounded up to whole huge pages) of fresh writable memory, made
// present at once, in huge pages where the system grants them; empty when there
// is no memory. Huge pages need 2 MiB alignment, so the mapping is cut to a 2 MiB
// boundary; where the system grants none, the same span has small pages.
std::span<unsigned char> MapHugePages(std::size_t size) {
  const std::size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t mapped = rounded + kHugePage;
  void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return {};
  auto* const start = static_cast<unsigned char*>(memory);
  auto* const aligned = reinterpret_cast<unsigned char*>(
      (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~static_cast<std::uintptr_t>(kHugePage - 1));
  if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  const std::size_t after = static_cast<std::size_t>(start + mapped - (aligned + rounded));
  if (after != 0) ::munmap(aligned + rounded, after);
  MakePresentInHugePages(aligned, rounded);
  return {aligned, rounded};
}

class LinuxPlatform final : public Platform {
 public:
  const PlatformValues& Values() const override { return kLinuxValues; }

  std::vector<std::string> CommandLineArguments() override { return ProcessArguments(); }

  fs::path ExecutablePath() override {
    std::string buffer(260, '\0');
    for (;;) {
      ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (length <= 0) throw LauncherFailure(std::string(kLinuxValues.executable_path_failure));
      if (static_cast<size_t>(length) < buffer.size() - 1) {
        buffer.resize(static_cast<size_t>(length));
        return fs::path(buffer);
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  std::optional<std::string> GetEnvironment(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  void SetEnvironment(const std::string& name, const std::string& value) override {
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // glibc cannot change the search path of a running process: bare-name loads try
  // these folders themselves, and child processes get them through LD_LIBRARY_PATH.
  void AddLibrarySearchFolders(const std::vector<fs::path>& folders,
                                  const fs::path& /*runtime_dir*/) override {
    search_folders_ = folders;
    SetEnvironment("LD_LIBRARY_PATH",
                    ComposeSearchPath(folders, GetEnvironment("LD_LIBRARY_PATH"), ':'));
  }

  LibraryHandle LoadLibraryAt(const fs::path& path, std::string& reason) override {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) reason = DlErrorReason(path.string());
    return handle;
  }

  LibraryHandle LoadLibraryByName(const std::string& name, std::string& reason) override {
    for (const fs::path& folder : search_folders_) {
      const fs::path candidate = folder / name;
      std::error_code error;
      if (!fs::exists(candidate, error)) continue;
      std::string ignored;
      if (LibraryHandle handle = LoadLibraryAt(candidate, ignored)) return handle;
    }
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) reason = DlErrorReason(name);
    return handle;
  }

  void* FindSymbol(LibraryHandle library, const char* name) override {
    return ::dlsym(library, name);
  }

  void ShowError(const std::string& text) override {
    const std::string line = "Quorvane: " + text + "\n";
    size_t written = 0;
    while (written < line.size()) {
      ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
  }

  // The runtime takes its default external encoding from the character locale, as
  // its own main does; a non-UTF-8 codeset falls back to C.UTF-8.
  void PrepareRuntimeLocale() override {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = ::nl_langinfo(CODESET);
    if (codeset == nullptr || std::string_view(codeset) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
  }

  void PrepareProcessHeap() override { PrepareHeapInHugePages(); }

  std::tm LocalTime(std::time_t seconds) override {
    std::tm result{};
    ::localtime_r(&seconds, &result);
    return result;
  }

  // The blob's memory: fresh pages cost a fault (or a populate step) each, which
  // dominates decoding into them.
  std::span<unsigned char> AllocateLasting(std::size_t size) override {
    if (size == 0) return {};
    const std::span<unsigned char> memory = MapHugePages(size);
    return memory.empty() ? memory : memory.first(size);
  }

  // Under shadow paging every first touch of a page of the program file from user
  // space costs a trap (a few hundred for the script blob's frame). The kernel
  // copies the bytes into huge pages without such touches; where it cannot, the
  // bytes are read in place.
  void ReadProgramData(std::span<const unsigned char> bytes,
                       const std::function<void(std::span<const unsigned char>)>& read) override {
    const std::span<unsigned char> copy = bytes.empty() ? std::span<unsigned char>() : MapHugePages(bytes.size());
    if (copy.empty()) return read(bytes);
    struct Unmap {
      std::span<unsigned char> memory;
      ~Unmap() { ::munmap(memory.data(), memory.size()); }
    } unmap{copy};
    iovec local{copy.data(), bytes.size()};
    iovec remote{const_cast<unsigned char*>(bytes.data()), bytes.size()};
    if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(bytes.size())) {
      return read(bytes);
    }
    read(copy.first(bytes.size()));
  }

 private:
  std::vector<fs::path> search_folders_;  // written once, before any bare-name load
};

}  // namespace

void RememberProcessArguments(int argc, char** argv) {
  std::vector<std::string>& arguments = ProcessArguments();
  arguments.assign(argv, argv + argc);
}

Platform& SystemPlatform() {
  static auto* platform = new LinuxPlatform();
  return *platform;
}

}  // namespace quorvane::launcher
