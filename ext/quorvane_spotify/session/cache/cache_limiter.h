// Keeps the audio cache under its size limit by deleting the least recently
// used files.
//
// Locking: one mutex guards every field; each operation holds it for its
// own duration only. prune() takes it once per file it pops and deletes the
// file outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "base/error.h"
#include "common/mutex.h"

namespace qs {

class CacheLimiter {
 public:
  // Access times in nanoseconds since the epoch.
  using AccessTime = std::int64_t;

  // Scans `directory` (subdirectories included, symbolic links neither
  // followed nor tracked) and prunes once; a failed prune fails construction.
  static Result<std::shared_ptr<CacheLimiter>> create(const std::filesystem::path& directory,
                                                      std::uint64_t size_limit);

  // Tracks the file with the current time as its access time.
  void add(const std::filesystem::path& path, std::uint64_t size);
  // Sets the access time of a tracked file; false when it is not tracked.
  bool touch(const std::filesystem::path& path, AccessTime time);
  void remove(const std::filesystem::path& path);
  // While above the limit: the least recently used path, no longer tracked.
  std::optional<std::filesystem::path> pop();
  // Deletes files until the cache is within its limit; the last deletion
  // failure, if any, is the result.
  Result<void> prune();

  std::uint64_t in_use() const;
  static AccessTime now();

 private:
  CacheLimiter(std::filesystem::path root, std::uint64_t size_limit)
      : root_(std::move(root)), size_limit_(size_limit) {}
  void init_dir(const std::filesystem::path& directory);
  void track(const std::filesystem::path& path, std::uint64_t size, AccessTime time) QUORVANE_REQUIRES(mutex_);

  const std::filesystem::path root_;  // canonical cache directory
  const std::uint64_t size_limit_;

  mutable quorvane::Mutex mutex_;
  std::set<std::pair<AccessTime, std::filesystem::path>> queue_ QUORVANE_GUARDED_BY(mutex_);  // oldest first
  std::map<std::filesystem::path, AccessTime> times_ QUORVANE_GUARDED_BY(mutex_);              // the queue's keys
  std::map<std::filesystem::path, std::uint64_t> sizes_ QUORVANE_GUARDED_BY(mutex_);
  std::uint64_t in_use_ QUORVANE_GUARDED_BY(mutex_) = 0;
};

// Deletes `path` unless its folder, links resolved, lies outside `root` (a
// canonical path): a link must never turn a cache deletion into a deletion
// of the user's files.
Result<void> remove_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace qs
