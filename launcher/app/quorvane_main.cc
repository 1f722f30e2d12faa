// Process entry of quorvane-x64 on Linux.
#include "app/product_steps.h"
#include "platform/linux/platform_linux.h"
#include "platform/platform.h"
#include "src/launcher_main.h"

// Remembers argc and argv first, then returns RunLauncher's result, run with the system platform
// and the product steps, as the exit status.
int main(int argc, char** argv) {
  using namespace quorvane::launcher;
  RememberProcessArguments(argc, argv);
  return RunLauncher(SystemPlatform(), ProductSteps());
}
