/*
 * Tracks the audio files' sizes and access times and deletes the least recently used ones once
 * their total passes the limit. Every tracked path has an entry in times_ and sizes_ and one
 * (time, path) pair in queue_, so the set's first element is the oldest; track(), touch(),
 * remove() and pop() update them together under the mutex. create() resolves the root, scans the
 * folder and prunes. prune() pops under the lock and deletes outside it through remove_inside(),
 * which refuses any path whose folder resolves outside the root.
 */
#include "session/cache/cache_limiter.h"

#include <algorithm>
#include <chrono>

#include "base/io_error.h"
#include "base/logging.h"
#include "base/platform/platform.h"
#include "session/cache/log_targets.h"

namespace qs {
namespace {

std::string quoted(const std::filesystem::path& path) { return debug_quote(path.string()); }

// Compares path components, not characters: root /c/cache contains /c/cache/ab but not /c/cache2,
// whose last component differs.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

}  // namespace

// Nanoseconds, the same unit init_dir() records from the file system's access times.
CacheLimiter::AccessTime CacheLimiter::now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::shared_ptr<CacheLimiter>> CacheLimiter::create(const std::filesystem::path& directory,
                                                           std::uint64_t size_limit) {
  std::error_code error;
  std::filesystem::path root = std::filesystem::canonical(directory, error);
  if (error) return fail(io_error_from_code(error));
  std::shared_ptr<CacheLimiter> limiter(new CacheLimiter(root, size_limit));
  // Tracked paths are spelled as the cache spells its file paths, from the
  // folder as given; the canonical root only guards deletions.
  limiter->init_dir(directory);
  // The scanned files alone may exceed the limit, so pruning here keeps the cache within it from
  // the start.
  QS_TRY(limiter->prune());
  return limiter;
}

void CacheLimiter::init_dir(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) {
    QS_LOG_WARN(kCacheLogTarget, "Could not read directory {} in cache dir: {}", quoted(directory),
                io_error_from_code(error).error().text());
    return;
  }
  // increment() with an error code does not throw; a failed step or status read stops this
  // folder's scan and is logged after the loop.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::filesystem::path path = entries->path();
    const auto status = entries->symlink_status(error);
    if (error) break;
    // Links are neither followed nor tracked: a loop would inflate the size,
    // and a link to a folder outside the cache would get the user's files pruned.
    if (std::filesystem::is_symlink(status)) continue;
    if (std::filesystem::is_directory(status)) {
      init_dir(path);
      continue;
    }
    std::error_code read_error;
    const auto usage = platform::file_usage(path, read_error);
    if (!usage) {
      QS_LOG_WARN(kCacheLogTarget, "Could not read file {} in cache dir: {}", quoted(path),
                  io_error_from_code(read_error).error().text());
      continue;
    }
    // The lock covers this one insertion only and is released before the next entry, including
    // before any recursive call into a subfolder.
    quorvane::MutexLock lock(mutex_);
    track(path, usage->size, usage->access_time_ns);
  }
  if (error) {
    QS_LOG_WARN(kCacheLogTarget, "Could not directory {} in cache dir: {}", quoted(directory),
                io_error_from_code(error).error().text());
  }
}

void CacheLimiter::track(const std::filesystem::path& path, std::uint64_t size, AccessTime time) {
  // For a known path the old size is taken back out afterwards, so re-adding a 10-byte file as 15
  // bytes changes in_use_ by +15 then -10, a net +5.
  in_use_ += size;
  if (auto known = times_.find(path); known != times_.end()) {
    // The old pair must leave the set before the time changes, because the set is keyed by (time,
    // path).
    queue_.erase({known->second, path});
    known->second = time;
  } else {
    times_.emplace(path, time);
  }
  // Pairs order by time, then by path, so files with equal access times are all kept and are
  // popped in path order.
  queue_.emplace(time, path);
  if (auto old = sizes_.find(path); old != sizes_.end()) {
    in_use_ -= old->second;
    old->second = size;
  } else {
    sizes_.emplace(path, size);
  }
}

void CacheLimiter::add(const std::filesystem::path& path, std::uint64_t size) {
  quorvane::MutexLock lock(mutex_);
  track(path, size, now());
}

bool CacheLimiter::touch(const std::filesystem::path& path, AccessTime time) {
  quorvane::MutexLock lock(mutex_);
  auto known = times_.find(path);
  // An unknown path is not added; the caller decides whether that matters.
  if (known == times_.end()) return false;
  queue_.erase({known->second, path});
  known->second = time;
  queue_.emplace(time, path);
  return true;
}

void CacheLimiter::remove(const std::filesystem::path& path) {
  quorvane::MutexLock lock(mutex_);
  auto known = times_.find(path);
  if (known == times_.end()) return;
  queue_.erase({known->second, path});
  times_.erase(known);
  if (auto size = sizes_.find(path); size != sizes_.end()) {
    in_use_ -= size->second;
    sizes_.erase(size);
  } else {
    QS_LOG_ERROR(kCacheLogTarget, "`queue` and `sizes` should have the same keys.");
  }
}

std::optional<std::filesystem::path> CacheLimiter::pop() {
  quorvane::MutexLock lock(mutex_);
  // Exactly at the limit counts as within it: 30 bytes with a limit of 30 pop nothing.
  if (in_use_ <= size_limit_) return std::nullopt;
  if (queue_.empty()) {
    QS_LOG_ERROR(kCacheLogTarget, "in_use was > 0, so the queue should have contained an item.");
    return std::nullopt;
  }
  // The path is untracked and its size subtracted here, before any deletion, so a file that cannot
  // be deleted still lowers in_use_ and prune() ends.
  std::filesystem::path path = queue_.begin()->second;
  queue_.erase(queue_.begin());
  times_.erase(path);
  if (auto size = sizes_.find(path); size != sizes_.end()) {
    in_use_ -= size->second;
    sizes_.erase(size);
  } else {
    QS_LOG_ERROR(kCacheLogTarget, "`queue` and `sizes` should have the same keys.");
  }
  return path;
}

Result<void> CacheLimiter::prune() {
  std::size_t removed = 0;
  std::optional<Error> last_error;
  bool announced = false;
  while (auto path = pop()) {
    if (!announced) {
      QS_LOG_DEBUG(kCacheLogTarget, "Cache dir exceeds limit, removing least recently used files.");
      announced = true;
    }
    // Deleted outside the lock, so other operations can proceed while the file system works.
    auto deleted = remove_inside(root_, *path);
    if (!deleted) {
      QS_LOG_WARN(kCacheLogTarget, "Could not remove file {} from cache dir: {}", quoted(*path),
                  deleted.error().error().text());
      // Earlier failures are only logged; the loop goes on with the remaining files.
      last_error.emplace(std::move(deleted).error());
    } else {
      ++removed;
    }
  }
  if (removed > 0) QS_LOG_INFO(kCacheLogTarget, "Removed {} cache files.", removed);
  if (last_error) return fail(std::move(*last_error));
  return {};
}

std::uint64_t CacheLimiter::in_use() const {
  quorvane::MutexLock lock(mutex_);
  return in_use_;
}

Result<void> remove_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::error_code error;
  // Only the folder is resolved: a link standing in the file's place is removed itself, while a
  // linked folder on the way is followed and checked against the root.
  const std::filesystem::path folder = std::filesystem::weakly_canonical(path.parent_path(), error);
  if (error) return fail(io_error_from_code(error));
  if (!is_within(root, folder)) {
    return fail(io_error(IoKind::kPermissionDenied, "the path leaves the cache directory through a link"));
  }
  if (!std::filesystem::remove(path, error)) {
    // remove() answers false without an error for a missing file.
    return fail(error ? io_error_from_code(error) : io_error_from_errno(ENOENT));
  }
  return {};
}

}  // namespace qs
