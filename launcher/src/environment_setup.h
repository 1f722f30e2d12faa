// The process environment and library search path prepared before the runtime loads.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/platform.h"

namespace quorvane::launcher {

// Folders where the runtime's libraries may lie, in priority order: the runtime
// directory, its ruby_builtin_dlls, its parent, its grandparent, then the fallback
// runtime folder's library folder and that folder's ruby_builtin_dlls.
std::vector<std::filesystem::path> LibrarySearchCandidates(const PlatformValues& values,
                                                           const std::filesystem::path& runtime_dir,
                                                           const std::filesystem::path& fallback_dir);

// Puts the existing candidates in front of PATH and hands them to the platform's
// library search. Raises FileSystemFailure("exists") for a folder it cannot test.
void PrepareDllSearchPath(Platform& platform, const std::filesystem::path& runtime_dir,
                          const std::filesystem::path& fallback_dir);

// Sets SKELV_ROOT, SKELV_LAUNCHER_EXECUTABLE_PATH, SKELV_LAUNCHER_PLATFORM,
// SKELV_LAUNCHER_ARCH, SKELV_RUBY_ROOT, GEM_HOME and GEM_PATH in this order, then
// calls PrepareDllSearchPath.
void SetupEnvironment(Platform& platform, const std::filesystem::path& root,
                      const std::filesystem::path& runtime_dir, const std::filesystem::path& fallback_dir);

}  // namespace quorvane::launcher
