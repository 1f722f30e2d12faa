// What goes into the payload: the scripts of the application and of the runtime's
// library, the native extensions of the runtime directory and the resource files,
// collected from their trees in the order in which they are embedded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::launcher {

struct ScriptSource {
  std::filesystem::path file;
  std::string path;  // root-relative (application) or library-relative, "/"-separated
  std::string name;  // `path` in lower case
  std::vector<std::string> aliases;  // in byte order
};

struct ExtensionRow {
  std::string key;
  std::string path;
  bool operator==(const ExtensionRow&) const = default;
};

struct ResourceSource {
  std::filesystem::path file;
  std::string name;  // relative to the resource tree, "/"-separated, case kept
};

struct PayloadSources {
  std::vector<ScriptSource> scripts;               // blob order
  std::optional<std::filesystem::path> filelist;   // the load-order list, the blob's last item
  std::vector<ExtensionRow> extensions;            // byte order of the key
  std::vector<ResourceSource> resources;           // order of the lower-cased name
};

// The file name of the load-order list under the application root.
inline constexpr std::string_view kFilelistName = "filelist";

std::string AsciiLower(std::string_view text);

// The root script skelv.rb first (when present), then src/**/*.rb in byte order of
// the path. No aliases. Throws std::runtime_error when two paths are equal after
// lower-casing.
std::vector<ScriptSource> CollectApplicationScripts(const std::filesystem::path& app_root);

// The root's load-order list, when it has one.
std::optional<std::filesystem::path> FindFilelist(const std::filesystem::path& app_root);

// Every **/*.rb of one library folder in byte order of the path, with the aliases
// feature (path without ".rb") and the file's absolute path with and without ".rb",
// all in lower case. Folders are embedded in the order given; for a key that two
// folders share, the later folder's entry wins at registration.
std::vector<ScriptSource> CollectLibraryScripts(const std::filesystem::path& library_dir);

// Native-extension rows of the **/*.so files of `extension_dir`, whose files ship
// under `source_folder` (e.g. "bin/linux-x64") below the root. A file at R + ".so"
// gives R and R + ".so"; a file in a folder also gives its base name B and B + ".so"
// when no file has B as its full key and no file earlier in byte order of R took B.
std::vector<ExtensionRow> CollectExtensions(const std::filesystem::path& extension_dir,
                                            std::string_view source_folder);

// Every file of the resource tree, ordered by lower-cased name (then by name).
std::vector<ResourceSource> CollectResources(const std::filesystem::path& resource_dir);

}  // namespace quorvane::launcher
