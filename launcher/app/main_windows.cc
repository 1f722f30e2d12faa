// Process entry of quorvane-x64 on Windows: the Unicode GUI entry. Its four
// parameters are ignored; the platform layer reads the command line itself.
#include <windows.h>

#include "launcher_main.h"
#include "platform.h"
#include "product_steps.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace quorvane::launcher;
  return RunLauncher(SystemPlatform(), ProductLauncherSteps());
}
