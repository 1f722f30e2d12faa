// The start-up sequence of quorvane-x64 and the handler around it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "src/runtime_entry_table.h"

namespace quorvane::launcher {

// No JIT switch is passed to the runtime on any platform built so far; the
// start-up program tells the scripts the same.
inline constexpr bool kJitSupported = false;

// What the start-up program is built from.
struct LauncherContext {
  std::filesystem::path root;
  std::filesystem::path runtime_dir;
  std::filesystem::path fallback_dir;
  std::vector<std::string> arguments;  // element 0 is the program path
};

// The steps that the embedded payload and the bootstrap program supply. Each
// entry runs once; a failure is a LauncherFailure.
struct LauncherSteps {
  // Registers the embedded payload in the runtime, after the encoding database;
  // may be empty.
  std::function<void(Platform&, const RuntimeEntryTable&)> register_embedded_assets;
  // Builds the start-up program's text, which the runtime then evaluates.
  std::function<std::string(const LauncherContext&)> build_bootstrap;
};

// Runs the whole start-up sequence; returns the process exit code. Start-up
// failures leave it as LauncherFailure.
int LauncherMain(Platform& platform, const LauncherSteps& steps);

// The process entry's handler: LauncherMain, and for any failure the log record,
// the error shown to the user and exit code 1.
int RunLauncher(Platform& platform, const LauncherSteps& steps) noexcept;

}  // namespace quorvane::launcher
