// Composition of a search-path variable (PATH and the like) from folders put in front.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::launcher {

// `folders` joined with `separator`, then the separator and `old_value` when both
// parts are non-empty; just one part when the other is empty; "" when both are.
std::string ComposeSearchPath(const std::vector<std::filesystem::path>& folders,
                              const std::optional<std::string>& old_value, char separator);

}  // namespace quorvane::launcher
