// The launcher switches (launcher-log, launcher-trace, launcher-bootstrap) and the
// process-wide options they set.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::launcher {

// Each path is absolute, or empty when its feature is off.
struct LauncherOptions {
  std::filesystem::path log_path;
  std::filesystem::path trace_path;
  std::filesystem::path bootstrap_path;
};

// Tries one switch at `position` of `arguments`. Accepts "/name", "-name" and
// "--name" (ASCII case ignored) with the value inline after "=" or ":", or as the
// next argument. Returns true when the argument was that switch; `position` then
// points at the last argument consumed. A relative value is taken under `root`.
// Throws LauncherFailure "<name> requires a path" for a missing or empty value.
bool ParsePathSwitch(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                     std::size_t& position, std::string_view name, std::filesystem::path& option);

// Every argument from position 1 on, tried as launcher-log, launcher-trace and
// launcher-bootstrap in this order; a later switch wins over an earlier one.
LauncherOptions ParseLauncherSwitches(const std::filesystem::path& root,
                                      const std::vector<std::string>& arguments);

// Process-wide options: stored once, after every argument is parsed, and read by
// the record writers and the bootstrap builder. Empty until then.
void StoreLauncherOptions(LauncherOptions options);
const LauncherOptions& CurrentLauncherOptions();

}  // namespace quorvane::launcher
