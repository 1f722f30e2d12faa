// A test-only launcher build: the product's steps (its own payload registered, the
// real start-up program), with a payload whose root script loads the test's script.
#include "bootstrap_program.h"
#include "embedded_assets.h"
#include "launcher_main.h"
#include "platform.h"
#include "platform_linux.h"

int main(int argc, char** argv) {
  using namespace quorvane::launcher;
  RememberProcessArguments(argc, argv);
  LauncherSteps steps;
  steps.register_embedded_assets = [](Platform& platform, const RuntimeEntryTable& table) {
    RegisterEmbeddedAssets(platform, table);
  };
  steps.build_bootstrap = [](const LauncherContext& context) {
    return BuildBootstrapScript(context.root, context.runtime_dir, context.arguments);
  };
  return RunLauncher(SystemPlatform(), steps);
}
