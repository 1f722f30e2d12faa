// Local files the player can play: an index from local-file URI to path,
// built once by scanning configured folders, and the URI of one file.
//
// A local-file URI carries the file's artist, album and title tags
// (form-encoded) and its length in whole seconds. Only files named *.flac,
// *.mp3, *.mp4 and *.m4p (any case) are probed. Links to directories inside a
// configured folder are not followed, so a link cycle cannot trap the scan.
//
// Nothing fails: problems are logged at warning level and the file or the rest
// of the folder is left out.
//
// Threading: built on one thread; read-only afterwards, so any thread may
// look up concurrently.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "session/ids/spotify_uri.h"

namespace qs {

class LocalFileLookup {
 public:
  static LocalFileLookup scan(const std::vector<std::filesystem::path>& directories);

  std::optional<std::filesystem::path> find(const SpotifyUri& uri) const;
  std::size_t size() const { return paths_.size(); }

 private:
  std::unordered_map<SpotifyUri, std::filesystem::path> paths_;
};

// The local-file URI of the file at `path`. Errors: the file's I/O error, or
// Internal "Failed to probe file", "Failed to probe audio tags", "Failed to
// find an audio track", "Failed to calculate track duration".
Result<SpotifyUri> uri_from_local_file(const std::filesystem::path& path, std::string_view extension);

}  // namespace qs
