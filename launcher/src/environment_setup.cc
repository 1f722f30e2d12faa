/*
 * Sets the environment variables the runtime and its scripts read, then makes the runtime's
 * library folders findable through PATH and through the platform's own library search.
 * SetupEnvironment writes its fixed variables first and ends with PrepareDllSearchPath, which
 * keeps only the LibrarySearchCandidates that exist.
 */
#include "src/environment_setup.h"

#include <string>

#include "src/file_system_error.h"
#include "src/path_text.h"
#include "src/search_path.h"

namespace quorvane::launcher {

namespace fs = std::filesystem;

std::vector<fs::path> LibrarySearchCandidates(const PlatformValues& values, const fs::path& runtime_dir,
                                              const fs::path& fallback_dir) {
  // On Windows, fallback_library_folder is "bin", which gives fallback_dir/bin.
  const fs::path fallback_library = fallback_dir / Utf8ToPath(values.fallback_library_folder);
  return {
      runtime_dir,
      runtime_dir / "ruby_builtin_dlls",
      runtime_dir.parent_path(),
      runtime_dir.parent_path().parent_path(),
      fallback_library,
      fallback_library / "ruby_builtin_dlls",
  };
}

void PrepareDllSearchPath(Platform& platform, const fs::path& runtime_dir, const fs::path& fallback_dir) {
  std::vector<fs::path> existing;
  // Candidate order is kept. PathExists throws for a folder it cannot test, which ends start-up
  // before PATH changes.
  for (const fs::path& candidate : LibrarySearchCandidates(platform.Values(), runtime_dir, fallback_dir)) {
    if (PathExists(candidate)) existing.push_back(candidate);
  }
  // Existing folders go in front of the old PATH, joined with the platform's separator.
  platform.SetEnvironment(
      "PATH", ComposeSearchPath(existing, platform.GetEnvironment("PATH"), platform.Values().path_list_separator));
  // Gets the same filtered list. runtime_dir is passed whether or not it exists.
  platform.AddLibrarySearchFolders(existing, runtime_dir);
}

void SetupEnvironment(Platform& platform, const fs::path& root, const fs::path& runtime_dir,
                      const fs::path& fallback_dir) {
  const PlatformValues& values = platform.Values();
  // On Windows, runtime_api_version "4.0.0" gives runtime_dir/lib/ruby/gems/4.0.0. GEM_PATH gets
  // the same single folder.
  const std::string gem_home =
      PathToUtf8(runtime_dir / "lib" / "ruby" / "gems" / Utf8ToPath(values.runtime_api_version));
  platform.SetEnvironment("SKELV_ROOT", PathToUtf8(root));
  // ExecutablePath can throw, and by then SKELV_ROOT has already been set.
  platform.SetEnvironment("SKELV_LAUNCHER_EXECUTABLE_PATH", PathToUtf8(platform.ExecutablePath()));
  platform.SetEnvironment("SKELV_LAUNCHER_PLATFORM", std::string(values.platform_name));
  platform.SetEnvironment("SKELV_LAUNCHER_ARCH", std::string(values.arch_name));
  platform.SetEnvironment("SKELV_RUBY_ROOT", PathToUtf8(runtime_dir));
  platform.SetEnvironment("GEM_HOME", gem_home);
  platform.SetEnvironment("GEM_PATH", gem_home);
  PrepareDllSearchPath(platform, runtime_dir, fallback_dir);
}

}  // namespace quorvane::launcher
