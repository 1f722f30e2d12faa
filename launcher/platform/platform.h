// The launcher's only window onto the operating system. Everything above this
// interface is portable; platform/<name>/platform_<name>.cc implements it once per
// system. Every text that crosses it is UTF-8.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::launcher {

// A loaded shared library; never unloaded by the launcher.
using LibraryHandle = void*;

// Fixed facts of the system the launcher is built for.
struct PlatformValues {
  std::string_view platform_name;          // SKELV_LAUNCHER_PLATFORM, e.g. "linux"
  std::string_view arch_name;              // SKELV_LAUNCHER_ARCH, e.g. "x64"
  std::string_view runtime_source_folder;  // runtime directory under the root, "/"-separated
  std::string_view runtime_library_name;   // file name of the script runtime library
  std::string_view runtime_api_version;    // the runtime's library version folder, e.g. "3.1.0"
  // Sub-folder of the fallback runtime folder ("ruby" under the root) that may hold
  // the runtime library: "bin" on Windows, "lib" on Linux.
  std::string_view fallback_library_folder;
  char path_list_separator;                // between the folders of PATH
  // Last folder names of an executable's folder that mean "installed under bin/".
  std::span<const std::string_view> arch_folder_names;
  // Message of the failure to find the running executable.
  std::string_view executable_path_failure;
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual const PlatformValues& Values() const = 0;

  // The process's arguments, element 0 being the program path; empty when the
  // system cannot split the command line.
  virtual std::vector<std::string> CommandLineArguments() = 0;
  // Full path of the running executable; throws LauncherFailure with
  // `Values().executable_path_failure` when the system cannot tell it.
  virtual std::filesystem::path ExecutablePath() = 0;

  // nullopt when the variable is unset.
  virtual std::optional<std::string> GetEnvironment(const std::string& name) = 0;
  virtual void SetEnvironment(const std::string& name, const std::string& value) = 0;

  // Makes `folders` (all existing, in priority order) the extra places where
  // libraries loaded by bare name are looked for, for this process and, where the
  // system has no process-wide search path, for its child processes; `runtime_dir`
  // is the runtime directory. Called once, after PATH is composed.
  virtual void AddLibrarySearchFolders(const std::vector<std::filesystem::path>& folders,
                                          const std::filesystem::path& runtime_dir) = 0;
  // Loads a library by its full path. On failure returns nullptr and sets `reason`
  // to the system's explanation (what follows "<path>: " in a diagnostic line).
  virtual LibraryHandle LoadLibraryAt(const std::filesystem::path& path, std::string& reason) = 0;
  // Loads a library by bare file name: first from the folders given to
  // add_library_search_folders, in order, then by the system's own search.
  // On failure returns nullptr and sets `reason` to the system's explanation.
  virtual LibraryHandle LoadLibraryByName(const std::string& name, std::string& reason) = 0;
  // Address of an exported symbol, nullptr when the library lacks it.
  virtual void* FindSymbol(LibraryHandle library, const char* name) = 0;

  // Tells the user about a fatal error: message box on Windows, one line on
  // standard error ("Quorvane: " + text) on Linux.
  virtual void ShowError(const std::string& text) = 0;

  // Called once just before the runtime starts: whatever the process needs so the
  // runtime sees UTF-8 as its default external encoding.
  virtual void PrepareRuntimeLocale() = 0;

  // Wall-clock seconds converted to local time.
  virtual std::tm LocalTime(std::time_t seconds) = 0;

  // `size` bytes of writable memory that stay until the process ends, their pages
  // made present at once where the system can (one request rather than a fault per
  // page while they are first written). Empty when the system has none to give.
  virtual std::span<unsigned char> AllocateLasting(std::size_t size) = 0;

  // Called once, first of all: may set up the heap that the runtime allocates from
  // while it starts (megabytes written for the first time) so that filling it is
  // cheap. Nothing to do where the system has no such cost.
  virtual void PrepareProcessHeap() {}

  // Has `read` go once through `bytes`, the program's own read-only data. Where
  // first touching each page of the program file costs a trap, the platform may
  // hand `read` a copy that the system made instead, dropped afterwards.
  virtual void ReadProgramData(std::span<const unsigned char> bytes,
                               const std::function<void(std::span<const unsigned char>)>& read) {
    read(bytes);
  }
};

// The platform the launcher is built for; lives until the process ends.
Platform& SystemPlatform();

}  // namespace quorvane::launcher
