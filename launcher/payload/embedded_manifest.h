// The manifest that indexes the embedded script blob, and its reader.
//
// Layout (all integers u64 little-endian and unaligned, all texts UTF-8 ending in
// one NUL byte):
//   magic "SkelvRubyBlobManifest:v1", count,
//   count x { kind "rb", name, path, offset, size, alias count, aliases... },
//   trailer tag "filelist", list offset, list size (0: no load-order list).
// Bytes after the trailer are not read. The same reader serves the launcher and
// the build-time generator's self-check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace quorvane::launcher {

inline constexpr std::string_view kManifestMagic = "SkelvRubyBlobManifest:v1";
inline constexpr std::string_view kManifestEntryKind = "rb";
inline constexpr std::string_view kManifestTrailerTag = "filelist";

// One script of the blob. The views point into the manifest bytes and live as long
// as they do.
struct ManifestEntry {
  std::string_view name;  // lookup key: the path in lower case
  std::string_view path;  // root-relative, "/"-separated; the file name of the evaluated code
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::span<const std::string_view> aliases;  // further lookup keys, in manifest order
};

// Where the load-order list lies in the blob.
struct FilelistRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool operator==(const FilelistRange&) const = default;
};

using ManifestEntryCallback = std::function<void(const ManifestEntry&)>;

// Checks and walks the manifest, handing each entry to `register_entry` before the
// next one is read. Returns the load-order list's range, or nullopt when the
// manifest declares no list (size 0). Offsets and sizes are not compared with the
// blob. Throws LauncherFailure with the manifest's error text on malformed input;
// never reads past `length`.
std::optional<FilelistRange> ParseEmbeddedManifest(const unsigned char* bytes, std::size_t length,
                                                   const ManifestEntryCallback& register_entry);

}  // namespace quorvane::launcher
