// Process entry of quorvane-x64 on Linux.
#include <string>

#include "embedded_assets.h"
#include "launcher_main.h"
#include "platform.h"
#include "platform_linux.h"

namespace {

// Stands in for the generated bootstrap program until that exists: the launcher
// runs the whole start-up sequence and evaluates this, which does nothing.
constexpr char kPlaceholderBootstrap[] = "# quorvane-x64: no bootstrap program yet\nnil\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane::launcher;
  RememberProcessArguments(argc, argv);
  LauncherSteps steps;
  steps.register_embedded_assets = [](Platform& platform, const RuntimeEntryTable& table) {
    RegisterEmbeddedAssets(platform, table);
  };
  steps.build_bootstrap = [](const LauncherContext&) { return std::string(kPlaceholderBootstrap); };
  return RunLauncher(SystemPlatform(), steps);
}
