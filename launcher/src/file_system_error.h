// File-system failures as start-up failures, with one text on every platform:
// operation, ": ", the system's message, ": \"", path, "\"".
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "src/launcher_failure.h"

namespace quorvane::launcher {

LauncherFailure FileSystemFailure(std::string_view operation, std::error_code error,
                                  const std::filesystem::path& path);

// std::filesystem::exists, treating "not found" as false and raising every other
// error as FileSystemFailure("exists", ...).
bool PathExists(const std::filesystem::path& path);

// Creates the folder and its missing ancestors; raises FileSystemFailure("create_directories", ...).
void CreateDirectories(const std::filesystem::path& folder);

}  // namespace quorvane::launcher
