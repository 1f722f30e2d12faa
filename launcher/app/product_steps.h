// The steps of the product's launcher, the same on every platform: the embedded
// payload and the loader's native methods registered in the runtime, then the
// start-up program built from the embedded sources.
#pragma once

#include "src/launcher_main.h"

namespace quorvane::launcher {

LauncherSteps ProductSteps();

}  // namespace quorvane::launcher
