/*
 * Collects what goes into the payload from folder trees. ListTree walks a tree, keeps regular
 * files with a given suffix and sorts them by relative path, so every collector gets the same
 * order whatever the filesystem. Application scripts are checked for paths that clash in lower
 * case. Library scripts get lower-cased aliases built from the library folder's absolute path.
 * Extension rows add base-name keys under a claim rule. Resources are reordered by their
 * lower-cased name.
 */
#include "payload/generator/payload_sources.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace quorvane::launcher {
namespace fs = std::filesystem;
namespace {

struct TreeFile {
  std::string relative;  // "/"-separated
  fs::path file;
};

// Regular files below `dir` (following folder links) whose name ends in `suffix`,
// in byte order of their relative path. A missing folder has no files.
std::vector<TreeFile> ListTree(const fs::path& dir, std::string_view suffix) {
  std::vector<TreeFile> files;
  // A missing folder, or a path that is not a folder, gives an empty list.
  if (!fs::is_directory(dir)) return files;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    std::string relative = it->path().lexically_relative(dir).generic_string();
    if (!relative.ends_with(suffix)) continue;
    files.push_back({std::move(relative), it->path()});
  }
  // The order of the directory iterator is not specified, so the results are sorted.
  std::sort(files.begin(), files.end(),
            [](const TreeFile& a, const TreeFile& b) { return a.relative < b.relative; });
  return files;
}

std::string WithoutSuffix(std::string_view text, std::string_view suffix) {
  // Assumes the text ends with the suffix, as ListTree guarantees: "enc/big5.so" gives "enc/big5".
  return std::string(text.substr(0, text.size() - suffix.size()));
}

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::vector<ScriptSource> CollectApplicationScripts(const fs::path& app_root) {
  std::vector<ScriptSource> scripts;
  const fs::path root_script = app_root / "skelv.rb";
  // The root script keeps the fixed name and has no aliases.
  if (fs::is_regular_file(root_script)) scripts.push_back({root_script, "skelv.rb", "skelv.rb", {}});
  for (auto& file : ListTree(app_root / "src", ".rb")) {
    std::string path = "src/" + file.relative;
    std::string name = AsciiLower(path);
    scripts.push_back({std::move(file.file), std::move(path), std::move(name), {}});
  }
  // The views point into `scripts`, which this loop does not change.
  std::map<std::string_view, std::string_view> seen;  // name -> path
  for (const auto& script : scripts) {
    auto [it, inserted] = seen.emplace(script.name, script.path);
    if (!inserted) {
      throw std::runtime_error("application scripts " + std::string(it->second) + " and " +
                               script.path + " have the same name in lower case");
    }
  }
  return scripts;
}

std::optional<fs::path> FindFilelist(const fs::path& app_root) {
  fs::path list = app_root / kFilelistName;
  if (fs::is_regular_file(list)) return list;
  return std::nullopt;
}

std::vector<ScriptSource> CollectLibraryScripts(const fs::path& library_dir) {
  // The loader names a file outside the application root by its absolute path in
  // lower case, so that is what the build-tree aliases are on this system.
  std::string folder = fs::absolute(library_dir).lexically_normal().generic_string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::vector<ScriptSource> scripts;
  for (auto& file : ListTree(library_dir, ".rb")) {
    ScriptSource script{std::move(file.file), file.relative, AsciiLower(file.relative), {}};
    const std::string absolute = AsciiLower(folder + "/" + file.relative);
    // For example, "English.rb" in a library folder F gives "english", "f/english.rb" and
    // "f/english", all lower-cased, before sorting.
    script.aliases = {WithoutSuffix(script.name, ".rb"), absolute, WithoutSuffix(absolute, ".rb")};
    std::sort(script.aliases.begin(), script.aliases.end());
    scripts.push_back(std::move(script));
  }
  return scripts;
}

std::vector<ExtensionRow> CollectExtensions(const fs::path& extension_dir, std::string_view source_folder) {
  const auto files = ListTree(extension_dir, ".so");
  std::set<std::string> full_keys;
  // All full keys are gathered first, so a base name is refused even when the file that owns it as
  // a full key comes later.
  for (const auto& file : files) full_keys.insert(WithoutSuffix(file.relative, ".so"));

  std::vector<ExtensionRow> rows;
  std::set<std::string> claimed_base_names;
  for (const auto& file : files) {
    const std::string feature = WithoutSuffix(file.relative, ".so");
    const std::string path = std::string(source_folder) + "/" + file.relative;
    rows.push_back({feature, path});
    rows.push_back({feature + ".so", path});
    const auto slash = feature.rfind('/');
    if (slash == std::string::npos) continue;
    std::string base = feature.substr(slash + 1);
    // enc/big5 claims "big5" before enc/trans/big5, which then gets only its full keys.
    if (full_keys.contains(base) || !claimed_base_names.insert(base).second) continue;
    rows.push_back({base, path});
    rows.push_back({base + ".so", path});
  }
  std::sort(rows.begin(), rows.end(), [](const ExtensionRow& a, const ExtensionRow& b) { return a.key < b.key; });
  return rows;
}

std::vector<ResourceSource> CollectResources(const fs::path& resource_dir) {
  std::vector<ResourceSource> resources;
  for (auto& file : ListTree(resource_dir, "")) resources.push_back({std::move(file.file), std::move(file.relative)});
  // The sort is stable, so names that are equal once lower-cased keep ListTree's byte order;
  // "B.txt" stays before "b.txt".
  std::stable_sort(resources.begin(), resources.end(), [](const ResourceSource& a, const ResourceSource& b) {
    return AsciiLower(a.name) < AsciiLower(b.name);
  });
  return resources;
}

}  // namespace quorvane::launcher
