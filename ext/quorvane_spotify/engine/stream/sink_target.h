// Where the player's sink writes: a cell holding the feed of the open stream.
// Each player's sink keeps the cell that was current when the player started;
// the process has one current cell, which Open points at its new feed, a
// resumed stream points back at the resumed feed, and the end of a session
// takes out of use (emptied, so that the old player's writes go nowhere).
//
// Locks in base/lock_order.h: the sink takes only the cell's lock and releases
// it before it pushes, so a push that waits for room in the feed holds no lock.
//
// Threading: every function may be called from any thread.
#pragma once

#include <memory>

#include "common/mutex.h"
#include "engine/base/pcm_feed.h"

namespace qs {

class SinkTarget {
 public:
  std::shared_ptr<PcmFeed> feed() const;
  // Replaces the feed; null empties the cell.
  void set_feed(std::shared_ptr<PcmFeed> feed);

 private:
  mutable quorvane::Mutex mutex_ QUORVANE_ACQUIRED_BEFORE(PcmFeed::state_mutex_, PcmFeed::format_mutex_, PcmFeed::queue_mutex_);
  std::shared_ptr<PcmFeed> feed_ QUORVANE_GUARDED_BY(mutex_);
};

// Makes a new, empty cell the current one and answers it; the previous one
// keeps serving only the sinks that hold it.
std::shared_ptr<SinkTarget> install_new_sink_target();
// Points the current cell, if there is one, at `feed`.
void retarget_current_sink(std::shared_ptr<PcmFeed> feed);
// Takes the current cell out of the slot and empties it.
void release_current_sink_target();
// The current cell, or null.
std::shared_ptr<SinkTarget> current_sink_target();

}  // namespace qs
