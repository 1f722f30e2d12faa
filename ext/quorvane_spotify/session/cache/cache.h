// The session's on-disk store: the reusable credentials, the volume file
// location and a folder of audio files named by FileId, optionally kept
// under a size limit. Every location is optional; a missing one disables
// its part. Log lines go to the target "brackmoor_core::cache".
//
// Threading: shared by the session and the player; the locations never
// change after construction and the limiter locks itself. File operations
// take no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>

#include "base/error.h"
#include "session/cache/cache_limiter.h"
#include "session/ids/credentials.h"
#include "session/ids/spotify_id.h"

namespace qs {

// FailedPrecondition, "audio cache location is not configured".
Error cache_error();

class Cache {
 public:
  // Creates each given folder with its parents, in the order credentials,
  // volume, audio; with an audio folder and a limit, scans and prunes it.
  static Result<Cache> create(std::optional<std::filesystem::path> credentials_dir,
                              std::optional<std::filesystem::path> volume_dir,
                              std::optional<std::filesystem::path> audio_dir,
                              std::optional<std::uint64_t> size_limit);

  // Absent when not configured, missing (silently) or unreadable (logged).
  std::optional<Credentials> credentials() const;
  // Written whole or not at all, readable by the owner only; failures logged.
  void save_credentials(const Credentials& credentials) const;

  // <audio folder>/<first 2 hex digits>/<other 38>.
  std::optional<std::filesystem::path> file_path(const FileId& file) const;
  // The cached copy opened for reading, reported to the limiter as just used.
  std::optional<std::ifstream> file(const FileId& file) const;
  // Copies `source` to its cache path (by way of a temporary file), then
  // prunes; any file-system failure before the copy completes is cache_error().
  Result<std::filesystem::path> save_file(const FileId& file, std::istream& source) const;
  Result<void> remove_file(const FileId& file) const;

  const std::optional<std::filesystem::path>& volume_location() const { return volume_location_; }
  const std::shared_ptr<CacheLimiter>& limiter() const { return limiter_; }

 private:
  Cache() = default;
  std::optional<std::filesystem::path> credentials_location_;
  std::optional<std::filesystem::path> volume_location_;
  std::optional<std::filesystem::path> audio_location_;
  std::filesystem::path audio_root_;  // canonical audio folder, for deletions
  std::shared_ptr<CacheLimiter> limiter_;
};

}  // namespace qs
