// A platform for unit tests: an environment of its own, a chosen executable path,
// and a record of what the code under test asked of the system.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "src/launcher_failure.h"

namespace quorvane::launcher::testing {

// Answers every Platform query from its public fields instead of the system and records what is
// written. Tests set the fields before the call under test and inspect them afterwards. Library
// loading always fails with a fixed reason, and FindSymbol always returns null.
class FakePlatform final : public Platform {
 public:
  static constexpr std::array<std::string_view, 8> kArchFolderNames = {
      "windows-x86", "windows-x64", "windows-arm64", "linux-x64", "linux-arm64", "x86", "x64", "arm64"};

  // Fixed values for a Linux x64 layout: the runtime folder is bin/linux-x64 and search-path lists
  // use ':'.
  FakePlatform() {
    values_ = PlatformValues{
        .platform_name = "linux",
        .arch_name = "x64",
        .runtime_source_folder = "bin/linux-x64",
        .runtime_library_name = "libruby-test.so",
        .runtime_api_version = "3.1.0",
        .fallback_library_folder = "lib",
        .path_list_separator = ':',
        .arch_folder_names = kArchFolderNames,
        .executable_path_failure = "readlink /proc/self/exe failed",
    };
  }

  const PlatformValues& Values() const override { return values_; }
  std::vector<std::string> CommandLineArguments() override { return arguments; }
  // An empty `executable` makes this query fail with the failure text from the values, so tests
  // can reach that branch.
  std::filesystem::path ExecutablePath() override {
    if (executable.empty()) throw LauncherFailure(std::string(values_.executable_path_failure));
    return executable;
  }
  std::optional<std::string> GetEnvironment(const std::string& name) override {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  }
  // A repeated name overwrites its map entry but appears twice in environment_writes, so tests can
  // check both the final value and the order of writes.
  void SetEnvironment(const std::string& name, const std::string& value) override {
    environment[name] = value;
    environment_writes.push_back(name);
  }
  // Only the last call is kept; earlier folders are replaced, not merged.
  void AddLibrarySearchFolders(const std::vector<std::filesystem::path>& folders,
                                  const std::filesystem::path& runtime_dir) override {
    search_folders = folders;
    search_runtime_dir = runtime_dir;
  }
  // Both loaders fail with the same reason, so code that goes through candidate libraries always
  // ends with none loaded.
  LibraryHandle LoadLibraryAt(const std::filesystem::path&, std::string& reason) override {
    reason = "not in a unit test";
    return nullptr;
  }
  LibraryHandle LoadLibraryByName(const std::string&, std::string& reason) override {
    reason = "not in a unit test";
    return nullptr;
  }
  void* FindSymbol(LibraryHandle, const char*) override { return nullptr; }
  void ShowError(const std::string& text) override { shown_errors.push_back(text); }
  void PrepareRuntimeLocale() override {}
  std::tm LocalTime(std::time_t) override { return std::tm{}; }
  // Empty when refused or for size zero. Otherwise it returns a zero-filled buffer of `size` bytes
  // that the deque keeps alive for the fake's whole lifetime.
  std::span<unsigned char> AllocateLasting(std::size_t size) override {
    if (refuse_lasting || size == 0) return {};
    return lasting.emplace_back(size);
  }

  std::vector<std::string> arguments;
  std::filesystem::path executable;
  std::map<std::string, std::string> environment;
  std::vector<std::string> environment_writes;  // names, in the order they were set
  std::vector<std::filesystem::path> search_folders;
  std::filesystem::path search_runtime_dir;
  std::vector<std::string> shown_errors;
  std::deque<std::vector<unsigned char>> lasting;  // never moves what it handed out
  // Set to make AllocateLasting return an empty span for every size.
  bool refuse_lasting = false;

 private:
  PlatformValues values_;
};

}  // namespace quorvane::launcher::testing
