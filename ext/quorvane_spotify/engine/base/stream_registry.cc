/*
 * Keeps the host's stream handles in a locked map of shared feeds. Registration takes a fresh
 * handle from an atomic counter, optionally pruning finished feeds first. Look-ups hand out their
 * own references, and removal flags the feed so its producer and reader both stop.
 */
#include "engine/base/stream_registry.h"

#include <utility>
#include <vector>

namespace qs {

uint64_t StreamRegistry::register_with_pruning(std::shared_ptr<PcmFeed> feed) {
  return register_feed(std::move(feed), true);
}

uint64_t StreamRegistry::register_without_pruning(std::shared_ptr<PcmFeed> feed) {
  return register_feed(std::move(feed), false);
}

uint64_t StreamRegistry::register_feed(std::shared_ptr<PcmFeed> feed, bool prune) {
  // Every call uses up one number, so racing registrations never share a handle.
  const uint64_t handle = next_handle_.fetch_add(1);
  // Pruned feeds are released after the lock, in case theirs is the last reference.
  std::vector<std::shared_ptr<PcmFeed>> pruned;
  {
    quorvane::MutexLock lock(mutex_);
    if (prune) {
      for (auto entry = feeds_.begin(); entry != feeds_.end();) {
        // Only the stop flag and an empty queue count here. A feed that is ended but not stopped
        // stays until the host removes it.
        if (entry->second->stop.load() && entry->second->buffered() == 0) {
          pruned.push_back(std::move(entry->second));
          entry = feeds_.erase(entry);
        } else {
          ++entry;
        }
      }
    }
    // A fresh handle never collides with an existing key, so emplace always inserts.
    feeds_.emplace(handle, std::move(feed));
  }
  return handle;
}

std::shared_ptr<PcmFeed> StreamRegistry::look_up(uint64_t handle) const {
  quorvane::MutexLock lock(mutex_);
  const auto entry = feeds_.find(handle);
  if (entry == feeds_.end()) return nullptr;
  return entry->second;
}

void StreamRegistry::remove(uint64_t handle) {
  std::shared_ptr<PcmFeed> feed;
  {
    quorvane::MutexLock lock(mutex_);
    const auto entry = feeds_.find(handle);
    if (entry == feeds_.end()) return;
    feed = std::move(entry->second);
    feeds_.erase(entry);
  }
  // Set after the lock is released, on the reference moved out of the map.
  feed->stop.store(true);
  feed->ended.store(true);
}

StreamRegistry& stream_registry() {
  // Allocated once and never deleted, so callers running during static destruction at exit still
  // find it.
  static StreamRegistry& registry = *new StreamRegistry;
  return registry;
}

}  // namespace qs
