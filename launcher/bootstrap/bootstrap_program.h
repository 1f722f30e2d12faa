// The start-up program that the launcher evaluates once the runtime is up: a
// generated head that hands the launcher's facts to the scripts, then the
// embedded code loader and the start-up tail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "src/launcher_options.h"

namespace quorvane::launcher {

// Everything the head states besides the paths and the arguments.
struct BootstrapFacts {
  std::string_view arch;                 // "x64"
  std::string_view platform;             // "linux"
  bool jit_supported = false;
  std::string_view runtime_source_dir;   // the runtime directory under the root, "bin/linux-x64"
  std::string_view native_ext;           // ".so"
  std::string_view ruby_api_version;     // "3.1.0"
  std::string_view build_id;             // the product version
  std::int64_t build_time = 0;           // Unix seconds
};

// The facts of this launcher build.
BootstrapFacts BuiltBootstrapFacts();

// The generated head: one statement a line, opening the "begin" that the tail's
// rescue clause closes. `arguments` is the launcher's argument list; element 0
// (the program path) is left out of SKELV_LAUNCHER_ARGV.
std::string BuildBootstrapHead(const std::filesystem::path& root, const std::filesystem::path& runtime_dir,
                               const std::vector<std::string>& arguments, const LauncherOptions& options,
                               const BootstrapFacts& facts);

// The whole program: the head with this build's facts and the stored launcher
// options, the embedded code loader and the start-up tail.
std::string BuildBootstrapScript(const std::filesystem::path& root, const std::filesystem::path& runtime_dir,
                                 const std::vector<std::string>& arguments);

}  // namespace quorvane::launcher
