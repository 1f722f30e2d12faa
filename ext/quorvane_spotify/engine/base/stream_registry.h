// Stream handles: the map from the numbers the host holds to their feeds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "common/mutex.h"
#include "engine/base/pcm_feed.h"

namespace qs {

class StreamRegistry {
 public:
  // Registers `feed` under the next handle (1, 2, 3 ... never reused) after
  // removing every feed that is stopped and drained: what opening a track does.
  uint64_t register_with_pruning(std::shared_ptr<PcmFeed> feed);
  // The same without the removal pass: what the test stream does.
  uint64_t register_without_pruning(std::shared_ptr<PcmFeed> feed);

  // The feed of a handle, or null; the caller holds its own reference, so a
  // concurrent removal never frees a feed that is still being read.
  std::shared_ptr<PcmFeed> look_up(uint64_t handle) const;

  // Forgets the handle; a feed that was registered gets its stop flag and then
  // its ended flag set, so a waiting producer gives up and a reader sees the end.
  void remove(uint64_t handle);

 private:
  uint64_t register_feed(std::shared_ptr<PcmFeed> feed, bool prune);

  // Taken before the registry lock; advances only when a feed is registered.
  std::atomic<uint64_t> next_handle_{1};
  // `mutex` guards `feeds`; pruning reads a feed's queue length under it (order
  // in base/lock_order.h).
  mutable quorvane::Mutex mutex_ QUORVANE_ACQUIRED_BEFORE(PcmFeed::state_mutex_, PcmFeed::format_mutex_, PcmFeed::queue_mutex_);
  std::unordered_map<uint64_t, std::shared_ptr<PcmFeed>> feeds_ QUORVANE_GUARDED_BY(mutex_);
};

// The process-wide registry, created on first use and never destroyed.
StreamRegistry& stream_registry();

}  // namespace qs
