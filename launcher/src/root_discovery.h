// Where the application root is: SKELV_ROOT, else derived from the executable's folder.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "platform/platform.h"

namespace quorvane::launcher {

// The root for an executable at `executable`: the grandparent of its folder when
// that folder is one of `arch_folder_names` directly under "bin" (case ignored),
// else the folder itself.
std::filesystem::path RootForExecutable(const std::filesystem::path& executable,
                                        std::span<const std::string_view> arch_folder_names);

// SKELV_ROOT made absolute when set and not empty, else RootForExecutable of the
// running executable.
std::filesystem::path DiscoverRoot(Platform& platform);

}  // namespace quorvane::launcher
