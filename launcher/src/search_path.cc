/*
 * Joins the given folders with the separator and puts them in front of the earlier value, so they
 * are searched first.
 */
#include "src/search_path.h"

#include "src/path_text.h"

namespace quorvane::launcher {

std::string ComposeSearchPath(const std::vector<std::filesystem::path>& folders,
                              const std::optional<std::string>& old_value, char separator) {
  std::string joined;
  for (const auto& folder : folders) {
    if (!joined.empty()) joined += separator;
    joined += PathToUtf8(folder);
  }
  const std::string old = old_value.value_or("");
  // Folders a and b, old value "c" and ':' give "a:b:c".
  if (joined.empty()) return old;
  if (old.empty()) return joined;
  return joined + separator + old;
}

}  // namespace quorvane::launcher
