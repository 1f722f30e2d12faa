/*
 * Runs launcher start-up, from finding the root to evaluating the start-up program. A handler
 * around it turns any failure into a log record, a message shown to the user and exit code 1.
 * Switches are parsed and stored before the later steps that read them. The working directory and
 * environment are set before the runtime library loads. The runtime is initialised before the
 * encoding database, the embedded assets and the program. The two LauncherSteps hooks supply the
 * asset registration and the program text.
 */
#include "src/launcher_main.h"

#include <fstream>
#include <system_error>

#include "src/environment_setup.h"
#include "src/file_system_error.h"
#include "src/launcher_failure.h"
#include "src/launcher_options.h"
#include "src/launcher_records.h"
#include "src/path_text.h"
#include "src/root_discovery.h"
#include "src/runtime_session.h"

namespace quorvane::launcher {
namespace {

namespace fs = std::filesystem;

void MakeCurrentDirectory(const fs::path& root) {
  std::error_code error;
  fs::current_path(root, error);
  if (error) throw FileSystemFailure("current_path(const path&)", error, root);
}

// The start-up program as evaluated, for whoever asked for it with launcher-bootstrap.
void WriteBootstrapDump(const std::string& program) {
  const fs::path& path = CurrentLauncherOptions().bootstrap_path;
  // An empty path means the switch was not given, so nothing is written.
  if (path.empty()) return;
  CreateDirectories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // A file that cannot be opened is skipped without failure.
  if (file) file.write(program.data(), static_cast<std::streamsize>(program.size()));
}

void VerifyYJITEnabled() {
  AppendTrace("before VerifyYJITEnabled");
  // Building with kJitSupported true stops here at compile time.
  static_assert(!kJitSupported, "a JIT-capable build must check the runtime's JIT here");
  AppendTrace("after VerifyYJITEnabled");
}

}  // namespace

int LauncherMain(Platform& platform, const LauncherSteps& steps) {
  // InitialiseRuntime receives this local's address on LauncherMain's frame. volatile keeps it a
  // real stack object, and the const_cast drops volatile for the int* parameter.
  volatile int stack_marker = 0;

  platform.PrepareProcessHeap();
  LauncherContext context;
  context.root = DiscoverRoot(platform);
  context.arguments = platform.CommandLineArguments();
  StoreLauncherOptions(ParseLauncherSwitches(context.root, context.arguments));
  // The runtime folder is written with "/"; on Windows every path is joined with "\".
  context.runtime_dir = context.root / Utf8ToPath(platform.Values().runtime_source_folder).make_preferred();
  context.fallback_dir = context.root / "ruby";
  MakeCurrentDirectory(context.root);
  SetupEnvironment(platform, context.root, context.runtime_dir, context.fallback_dir);

  AppendTrace("before PlatformLoadRuby");
  const RuntimeEntryTable table = PlatformLoadRuby(platform, context.runtime_dir, context.fallback_dir);
  AppendTrace("after PlatformLoadRuby");

  platform.PrepareRuntimeLocale();
  InitialiseRuntime(table, const_cast<int*>(&stack_marker));
  VerifyYJITEnabled();
  RequireEncodingDatabase(table, context.runtime_dir, platform.Values().runtime_source_folder);

  AppendTrace("before RegisterEmbeddedAssets");
  if (steps.register_embedded_assets) steps.register_embedded_assets(platform, table);
  AppendTrace("after RegisterEmbeddedAssets");

  table.ruby_script("quorvane");
  // With no build_bootstrap step, an empty program is dumped and evaluated.
  const std::string program = steps.build_bootstrap ? steps.build_bootstrap(context) : std::string();
  WriteBootstrapDump(program);

  const EvaluationOutcome outcome = EvaluateProgram(platform, table, program);
  return CleanUpRuntime(table, outcome);
}

int RunLauncher(Platform& platform, const LauncherSteps& steps) noexcept {
  std::string text;
  try {
    return LauncherMain(platform, steps);
  } catch (const LauncherFailure& failure) {
    // Failure texts replace nothing else. A failure without text, or a non-standard exception,
    // leaves text empty for the default below.
    text = failure.Text();
  } catch (const std::exception& failure) {
    text = failure.what();
  } catch (...) {
  }
  // The outer try keeps the function noexcept: if ShowError or string building throws, it is
  // swallowed and 1 is still returned.
  try {
    if (text.empty()) text = "Unknown launcher error";
    try {
      // A separate try, so a log that cannot be written does not stop the message from being
      // shown.
      AppendLauncherLog(text);
    } catch (...) {
      // The log's folder cannot be made: the user still sees the failure below.
    }
    platform.ShowError(text);
  } catch (...) {
  }
  return 1;
}

}  // namespace quorvane::launcher
