// The product's own steps of the start-up sequence: where the embedded payload
// and the bootstrap program plug into quorvane-x64. Both process entries use it.
#pragma once

#include "launcher_main.h"

namespace quorvane::launcher {

LauncherSteps ProductLauncherSteps();

}  // namespace quorvane::launcher
