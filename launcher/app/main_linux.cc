// Process entry of quorvane-x64 on Linux.
#include "launcher_main.h"
#include "platform.h"
#include "platform_linux.h"
#include "product_steps.h"

int main(int argc, char** argv) {
  using namespace quorvane::launcher;
  RememberProcessArguments(argc, argv);
  return RunLauncher(SystemPlatform(), ProductLauncherSteps());
}
