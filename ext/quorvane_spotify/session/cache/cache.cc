/*
 * Implements the session's disk store. create() makes each configured folder and, for audio with a
 * size limit, builds a CacheLimiter that scans and prunes it. Credentials live in one JSON file
 * that is read whole and written atomically. Audio files live at paths built from the FileId's hex
 * text: reading one touches it in the limiter, saving one adds it and then prunes, and removing
 * one deletes it only inside the canonical audio root before untracking it. The locations are
 * fixed once create() returns.
 */
#include "session/cache/cache.h"

#include <cerrno>

#include "base/atomic_file.h"
#include "base/io_error.h"
#include "base/logging.h"
#include "session/cache/log_targets.h"

namespace qs {
namespace {

// Succeeds when the folder already exists; any failure becomes an I/O error carrying the
// file-system code.
Result<void> make_directories(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return fail(io_error_from_code(error));
  return {};
}

}  // namespace

Error cache_error() {
  return Error(ErrorKind::kFailedPrecondition,
               std::make_unique<ComponentError>("Path", "audio cache location is not configured"));
}

Result<Cache> Cache::create(std::optional<std::filesystem::path> credentials_dir,
                            std::optional<std::filesystem::path> volume_dir,
                            std::optional<std::filesystem::path> audio_dir,
                            std::optional<std::uint64_t> size_limit) {
  Cache cache;
  if (credentials_dir) {
    QS_TRY(make_directories(*credentials_dir));
    cache.credentials_location_ = *credentials_dir / "credentials.json";
  }
  if (volume_dir) {
    QS_TRY(make_directories(*volume_dir));
    cache.volume_location_ = *volume_dir / "volume";
  }
  if (audio_dir) {
    QS_TRY(make_directories(*audio_dir));
    std::error_code error;
    // Resolved only after the folder exists, since canonical() fails on a missing path;
    // remove_file() checks deletions against this root.
    cache.audio_root_ = std::filesystem::canonical(*audio_dir, error);
    if (error) return fail(io_error_from_code(error));
    // The limiter gets the folder as given, not the canonical one, so its tracked keys are spelled
    // the same way file_path() spells paths from audio_location_.
    if (size_limit) cache.limiter_ = QS_TRY(CacheLimiter::create(*audio_dir, *size_limit));
    cache.audio_location_ = std::move(audio_dir);
  }
  return cache;
}

std::optional<Credentials> Cache::credentials() const {
  if (!credentials_location_) return std::nullopt;
  // Reader errors are FailedPrecondition; a missing file is NotFound.
  auto read = [&]() -> Result<Credentials> {
    // A missing file surfaces here as NotFound, which the check below keeps silent.
    const std::string text = QS_TRY(read_whole_file(*credentials_location_));
    return Credentials::deserialize(text);
  };
  auto credentials = read();
  if (!credentials) {
    if (credentials.error().kind() != ErrorKind::kNotFound) {
      QS_LOG_WARN(kCacheLogTarget, "Error reading credentials from cache: {}", credentials.error().text());
    }
    return std::nullopt;
  }
  return std::move(*credentials);
}

void Cache::save_credentials(const Credentials& credentials) const {
  if (!credentials_location_) return;
  auto saved = write_file_atomically(*credentials_location_, FileAccess::kOwnerOnly, credentials.serialize());
  if (!saved) QS_LOG_WARN(kCacheLogTarget, "Cannot save credentials to cache: {}", saved.error().text());
}

std::optional<std::filesystem::path> Cache::file_path(const FileId& file) const {
  if (!audio_location_) return std::nullopt;
  const std::string name = file.to_base16();
  return *audio_location_ / name.substr(0, 2) / name.substr(2);
}

std::optional<std::ifstream> Cache::file(const FileId& file) const {
  const auto path = file_path(file);
  if (!path) return std::nullopt;
  // Cleared first because ifstream reports no cause; if nothing sets errno, the failure is
  // reported as a generic I/O error.
  errno = 0;
  std::ifstream stream(*path, std::ios::binary);
  if (!stream) {
    const Error error = errno != 0 ? io_error_from_errno(errno) : io_error(IoKind::kOther);
    if (error.kind() != ErrorKind::kNotFound) {
      QS_LOG_WARN(kCacheLogTarget, "Error reading file from cache: {}", error.error().text());
    }
    return std::nullopt;
  }
  // A file that opens but is not tracked is logged as an error and still returned.
  if (limiter_ && !limiter_->touch(*path, CacheLimiter::now())) {
    QS_LOG_ERROR(kCacheLogTarget, "limiter could not touch {}", debug_quote(path->string()));
  }
  return stream;
}

Result<std::filesystem::path> Cache::save_file(const FileId& file, std::istream& source) const {
  const auto path = file_path(file);
  if (!path || !path->has_parent_path()) return fail(cache_error());
  if (!make_directories(path->parent_path())) return fail(cache_error());
  auto copied = write_file_atomically(*path, FileAccess::kDefault, [&](std::ostream& out) -> Result<std::uint64_t> {
    std::uint64_t count = 0;
    char buffer[64 * 1024];
    // The last chunk is shorter than the buffer, so read() fails but gcount() is nonzero: 100000
    // bytes copy as 65536 then 34464, and the next read, with gcount() 0, ends the loop.
    while (source.read(buffer, sizeof buffer) || source.gcount() > 0) {
      out.write(buffer, source.gcount());
      if (!out) return fail(io_error(IoKind::kWriteZero));
      count += static_cast<std::uint64_t>(source.gcount());
    }
    // End of input also sets failbit, so only badbit tells a broken source from a finished one.
    if (source.bad()) return fail(io_error(IoKind::kOther, "reading the source failed"));
    return count;
  });
  // The I/O error itself is not reported: a failed save is a cache error.
  if (!copied) return fail(cache_error());
  if (limiter_) {
    // Pruning right after adding may delete the file just saved (with a limit of 0 it always
    // does), yet its path is still returned.
    limiter_->add(*path, *copied);
    QS_TRY(limiter_->prune());
  }
  return *path;
}

Result<void> Cache::remove_file(const FileId& file) const {
  const auto path = file_path(file);
  if (!path) return fail(cache_error());
  // If the deletion is refused or fails, the limiter keeps tracking the file.
  QS_TRY(remove_inside(audio_root_, *path));
  if (limiter_) limiter_->remove(*path);
  return {};
}

}  // namespace qs
