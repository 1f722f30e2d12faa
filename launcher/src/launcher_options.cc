/*
 * Turns command-line switches into absolute launcher paths and keeps one process-wide copy of
 * them. ParseLauncherSwitches walks the arguments and lets ParsePathSwitch try each known switch
 * name at the current position. A match resolves its value against the root through
 * ResolveSwitchValue, and a separate value argument moves the position forward.
 * StoreLauncherOptions replaces the shared copy that CurrentLauncherOptions hands out by
 * reference.
 */
#include "src/launcher_options.h"

#include <system_error>

#include "src/file_system_error.h"
#include "src/launcher_failure.h"
#include "src/path_text.h"

namespace quorvane::launcher {
namespace {

namespace fs = std::filesystem;

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A relative value is joined to root first, and fs::absolute then anchors a still-relative result
// at the current directory. The path need not exist.
fs::path ResolveSwitchValue(const fs::path& root, std::string_view value) {
  fs::path path = Utf8ToPath(value);
  if (!path.is_absolute()) path = root / path;
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) throw FileSystemFailure("absolute", error, path);
  return absolute;
}

LauncherOptions& Options() {
  // Allocated once and never deleted, so references returned by CurrentLauncherOptions stay valid
  // even during static destruction.
  static auto* options = new LauncherOptions();
  return *options;
}

}  // namespace

bool ParsePathSwitch(const fs::path& root, const std::vector<std::string>& arguments,
                     std::size_t& position, std::string_view name, fs::path& option) {
  const std::string& argument = arguments[position];
  const std::string lower = AsciiLower(argument);
  const std::string lower_name = AsciiLower(name);
  const std::string missing = std::string(name) + " requires a path";

  // The inline form is tried first. After the name, exactly one "=" or ":" is skipped, so
  // "--launcher-log=:x" yields ":x", and "--launcher-logfile=x" fails the separator check. The
  // value is cut from the original argument, so it keeps its case.
  for (std::string_view prefix : {"/", "-", "--"}) {
    const std::string head = std::string(prefix) + lower_name;
    if (lower.size() > head.size() && lower.compare(0, head.size(), head) == 0 &&
        (lower[head.size()] == '=' || lower[head.size()] == ':')) {
      std::string_view value = std::string_view(argument).substr(head.size() + 1);
      if (value.empty()) throw LauncherFailure(missing);
      option = ResolveSwitchValue(root, value);
      return true;
    }
  }
  // In the separate form the next argument is taken as the value whatever it looks like, even
  // another switch.
  for (std::string_view prefix : {"/", "-", "--"}) {
    if (lower == std::string(prefix) + lower_name) {
      if (position + 1 >= arguments.size() || arguments[position + 1].empty()) {
        throw LauncherFailure(missing);
      }
      // Leaves position on the consumed value, so the caller's ++position skips it.
      ++position;
      option = ResolveSwitchValue(root, arguments[position]);
      return true;
    }
  }
  return false;
}

LauncherOptions ParseLauncherSwitches(const fs::path& root, const std::vector<std::string>& arguments) {
  LauncherOptions options;
  // Starts at 1 to skip the program path. The first name that matches wins for that argument, and
  // a later repeat of a switch overwrites an earlier one.
  for (std::size_t position = 1; position < arguments.size(); ++position) {
    if (ParsePathSwitch(root, arguments, position, "launcher-log", options.log_path)) continue;
    if (ParsePathSwitch(root, arguments, position, "launcher-trace", options.trace_path)) continue;
    ParsePathSwitch(root, arguments, position, "launcher-bootstrap", options.bootstrap_path);
  }
  return options;
}

void StoreLauncherOptions(LauncherOptions options) { Options() = std::move(options); }

const LauncherOptions& CurrentLauncherOptions() { return Options(); }

}  // namespace quorvane::launcher
