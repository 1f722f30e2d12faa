// The test-only launcher build: the product's start-up sequence, evaluating the
// program text in QUORVANE_TEST_PROGRAM in place of the bootstrap program.
#include <cstdlib>
#include <string>

#include "launcher_main.h"
#include "platform.h"
#include "platform_linux.h"

int main(int argc, char** argv) {
  using namespace quorvane::launcher;
  RememberProcessArguments(argc, argv);
  LauncherSteps steps;
  steps.build_bootstrap = [](const LauncherContext&) {
    const char* program = std::getenv("QUORVANE_TEST_PROGRAM");
    return std::string(program != nullptr ? program : "");
  };
  return RunLauncher(SystemPlatform(), steps);
}
