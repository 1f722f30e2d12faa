/*
 * Keeps two process-wide values behind function-local statics that are allocated with new and
 * never deleted. One is a cache directory stored at most once under a mutex; the other is an
 * atomic count of credential changes.
 */
#include "engine/base/library_state.h"


#include "common/mutex.h"
#include "base/platform/platform.h"

namespace qs {

namespace {

// `directory` is set once and never changed afterwards.
struct CacheDirectorySlot {
  quorvane::Mutex mutex;
  std::optional<std::filesystem::path> directory QUORVANE_GUARDED_BY(mutex);
};

CacheDirectorySlot& cache_directory_slot() {
  static CacheDirectorySlot& slot = *new CacheDirectorySlot;
  return slot;
}

}  // namespace

bool store_cache_directory(const std::filesystem::path& directory) {
  CacheDirectorySlot& slot = cache_directory_slot();
  quorvane::MutexLock lock(slot.mutex);
  // A second store, even of the same path, is refused and returns false, and the first path stays.
  if (slot.directory) return false;
  slot.directory = directory;
  return true;
}

std::optional<std::filesystem::path> stored_cache_directory() {
  CacheDirectorySlot& slot = cache_directory_slot();
  quorvane::MutexLock lock(slot.mutex);
  return slot.directory;
}

std::filesystem::path cache_directory() {
  if (auto stored = stored_cache_directory()) return *stored;
  // While nothing is stored, this fallback is rebuilt on every call from the platform's temporary
  // directory.
  return platform::temporary_directory() / "quorvane_spotify_cache";
}

std::atomic<uint64_t>& credentials_change_counter() {
  static std::atomic<uint64_t>& counter = *new std::atomic<uint64_t>(0);
  return counter;
}

}  // namespace qs
