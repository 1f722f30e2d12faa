// Process entry of quorvane-x64 on Linux.
#include "bootstrap_program.h"
#include "embedded_assets.h"
#include "launcher_main.h"
#include "loader_native_methods.h"
#include "platform.h"
#include "platform_linux.h"

int main(int argc, char** argv) {
  using namespace quorvane::launcher;
  RememberProcessArguments(argc, argv);
  LauncherSteps steps;
  steps.register_embedded_assets = [](Platform& platform, const RuntimeEntryTable& table) {
    DefineLoaderNativeMethods(platform, table, RegisterEmbeddedAssets(platform, table));
  };
  steps.build_bootstrap = [](const LauncherContext& context) {
    return BuildBootstrapScript(context.root, context.runtime_dir, context.arguments);
  };
  return RunLauncher(SystemPlatform(), steps);
}
