#include "engine/stream/sink_target.h"

#include <utility>

namespace qs {

namespace {

// The process's current cell. Players' threads may still write through their
// cells at process exit, so the slot is never destroyed.
class CurrentSinkTarget {
 public:
  std::shared_ptr<SinkTarget> exchange(std::shared_ptr<SinkTarget> target) {
    quorvane::MutexLock lock(mutex_);
    return std::exchange(current_, std::move(target));
  }

  // Runs `action(SinkTarget&)` on the current cell, if any, under the slot's lock.
  template <typename Action>
  void with_current(Action&& action) {
    quorvane::MutexLock lock(mutex_);
    if (current_) std::forward<Action>(action)(*current_);
  }

  std::shared_ptr<SinkTarget> get() {
    quorvane::MutexLock lock(mutex_);
    return current_;
  }

 private:
  quorvane::Mutex mutex_;  // the slot lock (base/lock_order.h)
  std::shared_ptr<SinkTarget> current_ QUORVANE_GUARDED_BY(mutex_);
};

CurrentSinkTarget& current() {
  static CurrentSinkTarget& slot = *new CurrentSinkTarget;
  return slot;
}

}  // namespace

std::shared_ptr<PcmFeed> SinkTarget::feed() const {
  quorvane::MutexLock lock(mutex_);
  return feed_;
}

void SinkTarget::set_feed(std::shared_ptr<PcmFeed> feed) {
  // The previous feed may be the last reference: released outside the lock.
  quorvane::MutexLock lock(mutex_);
  feed.swap(feed_);
}

std::shared_ptr<SinkTarget> install_new_sink_target() {
  auto target = std::make_shared<SinkTarget>();
  current().exchange(target);
  return target;
}

void retarget_current_sink(std::shared_ptr<PcmFeed> feed) {
  current().with_current([&](SinkTarget& target) { target.set_feed(std::move(feed)); });
}

void release_current_sink_target() {
  if (std::shared_ptr<SinkTarget> target = current().exchange(nullptr)) target->set_feed(nullptr);
}

std::shared_ptr<SinkTarget> current_sink_target() { return current().get(); }

}  // namespace qs
