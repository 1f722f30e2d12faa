/*
 * Finds the application root from SKELV_ROOT, or else from where the executable sits.
 */
#include "src/root_discovery.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "src/file_system_error.h"
#include "src/path_text.h"

namespace quorvane::launcher {
namespace {

namespace fs = std::filesystem;

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The four-iterator std::equal also requires equal lengths, so a name never matches a mere
  // prefix of another.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

fs::path RootForExecutable(const fs::path& executable, std::span<const std::string_view> arch_folder_names) {
  const fs::path folder = executable.parent_path();
  const std::string last = PathToUtf8(folder.filename());
  const std::string parent_last = PathToUtf8(folder.parent_path().filename());
  const bool arch_folder = std::any_of(arch_folder_names.begin(), arch_folder_names.end(),
                                       [&](std::string_view name) { return EqualsIgnoringAsciiCase(last, name); });
  // "/App/bin/linux-x64/quorvane-x64" has its folder "linux-x64" under "bin" and gives "/App".
  // "/App/tools/x64/..." stays at its own folder because the parent is not "bin".
  if (arch_folder && EqualsIgnoringAsciiCase(parent_last, "bin")) return folder.parent_path().parent_path();
  return folder;
}

fs::path DiscoverRoot(Platform& platform) {
  std::optional<std::string> from_environment = platform.GetEnvironment("SKELV_ROOT");
  // An empty value counts as unset. fs::absolute anchors a relative value at the current directory
  // and does not check that the path exists.
  if (from_environment && !from_environment->empty()) {
    const fs::path root = Utf8ToPath(*from_environment);
    std::error_code error;
    fs::path absolute = fs::absolute(root, error);
    if (error) throw FileSystemFailure("absolute", error, root);
    return absolute;
  }
  return RootForExecutable(platform.ExecutablePath(), platform.Values().arch_folder_names);
}

}  // namespace quorvane::launcher
