// Process entry of quorvane-x64 on Windows: the Unicode GUI entry. Its four
// parameters are ignored; the platform layer reads the command line itself.
// The steps are the product's, as app/quorvane_main.cc sets them on Linux.
#include <windows.h>

#include "bootstrap_program.h"
#include "embedded_assets.h"
#include "launcher_main.h"
#include "loader_native_methods.h"
#include "platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace quorvane::launcher;
  LauncherSteps steps;
  steps.register_embedded_assets = [](Platform& platform, const RuntimeEntryTable& table) {
    DefineLoaderNativeMethods(platform, table, RegisterEmbeddedAssets(platform, table));
  };
  steps.build_bootstrap = [](const LauncherContext& context) {
    return BuildBootstrapScript(context.root, context.runtime_dir, context.arguments);
  };
  return RunLauncher(SystemPlatform(), steps);
}
