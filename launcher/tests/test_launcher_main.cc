// The test-only launcher build: the product's start-up sequence, evaluating the
// program text in QUORVANE_TEST_PROGRAM in place of the bootstrap program. The
// Windows build of it runs under wine.
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "src/launcher_main.h"

namespace {

int RunTestLauncher() {
  using namespace quorvane::launcher;
  LauncherSteps steps;
  steps.build_bootstrap = [](const LauncherContext&) {
    const char* program = std::getenv("QUORVANE_TEST_PROGRAM");
    return std::string(program != nullptr ? program : "");
  };
  return RunLauncher(SystemPlatform(), steps);
}

}  // namespace

#ifdef _WIN32
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RunTestLauncher(); }
#else
#include "platform/linux/platform_linux.h"

int main(int argc, char** argv) {
  quorvane::launcher::RememberProcessArguments(argc, argv);
  return RunTestLauncher();
}
#endif
