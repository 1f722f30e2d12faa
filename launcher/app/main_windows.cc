// Process entry of quorvane-x64 on Windows: the Unicode GUI entry. Its four
// parameters are ignored; the platform layer reads the command line itself.
#include <windows.h>

#include "app/product_steps.h"
#include "platform/platform.h"
#include "src/launcher_main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace quorvane::launcher;
  return RunLauncher(SystemPlatform(), ProductSteps());
}
