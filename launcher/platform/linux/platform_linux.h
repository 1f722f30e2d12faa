// Linux-only hooks of the platform layer.
#pragma once

namespace quorvane::launcher {

// The process's arguments as `main` received them (bytes, UTF-8); called by the
// Linux entry before anything asks SystemPlatform() for them.
void RememberProcessArguments(int argc, char** argv);

}  // namespace quorvane::launcher
