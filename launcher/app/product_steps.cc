/*
 * Fills the launcher's two product hooks: registering the embedded assets, whose returned blob
 * goes on to the loader's native methods, and building the start-up program from the context's
 * root, runtime directory and arguments.
 */
#include "app/product_steps.h"

#include "bootstrap/bootstrap_program.h"
#include "bootstrap/loader_native_methods.h"
#include "payload/embedded_assets.h"

namespace quorvane::launcher {

LauncherSteps ProductSteps() {
  LauncherSteps steps;
  steps.register_embedded_assets = [](Platform& platform, const RuntimeEntryTable& table) {
    DefineLoaderNativeMethods(platform, table, RegisterEmbeddedAssets(platform, table));
  };
  steps.build_bootstrap = [](const LauncherContext& context) {
    return BuildBootstrapScript(context.root, context.runtime_dir, context.arguments);
  };
  return steps;
}

}  // namespace quorvane::launcher
