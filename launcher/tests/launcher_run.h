// Runs of a whole launcher build as a child process, over an application root made
// for one test.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "temporary_folder.h"
#include "tests/trace_reading.h"

namespace quorvane::launcher::testing {

// An application root in a fresh temporary folder; its runtime directory
// (bin/linux-x64) is empty until a runtime is put there.
class TestRoot {
 public:
  TestRoot() { std::filesystem::create_directories(RuntimeDir()); }

  const std::filesystem::path& Path() const { return folder_.path(); }
  std::filesystem::path RuntimeDir() const { return Path() / "bin" / "linux-x64"; }

  // The runtime library of the runtime directory is `library`.
  void UseRuntimeLibrary(const std::filesystem::path& library) const {
    std::filesystem::create_symlink(library, RuntimeDir() / QUORVANE_RUBY_LIBRARY_NAME);
  }
  // The runtime directory is the staged one, with the real runtime.
  void UseStagedRuntime() const {
    std::filesystem::remove(RuntimeDir());
    std::filesystem::create_directory_symlink(QUORVANE_STAGE_RUNTIME_DIR, RuntimeDir());
  }

  // Runs `launcher` with SKELV_ROOT set to this root.
  quorvane::testing::ChildResult Run(const std::string& launcher, const std::vector<std::string>& arguments,
                                     std::map<std::string, std::optional<std::string>> env = {}) const {
    quorvane::testing::ChildOptions options;
    options.argv.push_back(launcher);
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.env = std::move(env);
    options.env["SKELV_ROOT"] = Path().string();
    return quorvane::testing::run_child(options, {}, quorvane::testing::Milliseconds(20000));
  }

 private:
  quorvane::testing::TemporaryFolder folder_;
};

}  // namespace quorvane::launcher::testing
