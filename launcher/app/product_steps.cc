#include "product_steps.h"

#include <string>

#include "embedded_assets.h"

namespace quorvane::launcher {
namespace {

// Stands in for the generated bootstrap program until that exists: the launcher
// runs the whole start-up sequence and evaluates this, which does nothing.
constexpr char kPlaceholderBootstrap[] = "# quorvane-x64: no bootstrap program yet\nnil\n";

}  // namespace

LauncherSteps ProductLauncherSteps() {
  LauncherSteps steps;
  steps.register_embedded_assets = [](Platform& platform, const RuntimeEntryTable& table) {
    RegisterEmbeddedAssets(platform, table);
  };
  steps.build_bootstrap = [](const LauncherContext&) { return std::string(kPlaceholderBootstrap); };
  return steps;
}

}  // namespace quorvane::launcher
