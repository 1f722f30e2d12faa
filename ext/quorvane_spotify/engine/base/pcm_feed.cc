/*
 * The state text, the format and the sample ring each have their own mutex, held for one copy or
 * update. push and read meet on queue_mutex_. clears_ and generation_ let clear and
 * begin_generation end a push part-way, and the hold fields let a seek count from
 * frames_read_before_hold.
 */
#include "engine/base/pcm_feed.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace qs {

std::shared_ptr<PcmFeed> PcmFeed::create() { return std::shared_ptr<PcmFeed>(new PcmFeed); }

void PcmFeed::set_format(uint32_t channels, uint32_t rate) {
  quorvane::MutexLock lock(format_mutex_);
  format_ = PcmFormat{channels, rate};
}

std::optional<PcmFormat> PcmFeed::format() const {
  quorvane::MutexLock lock(format_mutex_);
  return format_;
}

void PcmFeed::set_state(std::string_view state) {
  // Copying before the lock and swapping under it keeps both the allocation and the old string's
  // release outside the lock.
  std::string copy(state);
  quorvane::MutexLock lock(state_mutex_);
  state_.swap(copy);
}

std::string PcmFeed::state() const {
  quorvane::MutexLock lock(state_mutex_);
  return state_;
}

void PcmFeed::push(std::span<const float> samples, uint64_t generation) {
  uint64_t clears_seen = 0;
  {
    quorvane::MutexLock lock(queue_mutex_);
    // A snapshot of clears_: any clear or new generation after this point makes the check below
    // fail and ends the push.
    clears_seen = clears_;
  }
  size_t appended = 0;
  while (appended < samples.size()) {
    if (stop.load()) return;
    const uint64_t limit = fill_limit.load();
    const uint64_t queued = buffered();
    if (queued >= limit) {
      // Nothing wakes this sleep: a reader that frees room is seen at the next check.
      std::this_thread::sleep_for(kPushPollInterval);
      continue;
    }
    // The single producer is the only one adding, so the room only grows
    // between this lock and the next.
    const uint64_t room = limit - queued;
    // Example: with a limit of 1000, 600 queued and 1500 samples left, the step is 400 and the
    // rest waits for room.
    const size_t step = static_cast<size_t>(std::min<uint64_t>(room, samples.size() - appended));
    {
      quorvane::MutexLock lock(queue_mutex_);
      // Checked with the append, so that no clear can fall in between.
      if (clears_ != clears_seen || generation < generation_) return;
      queue_.append(samples.subspan(appended, step));
    }
    appended += step;
  }
}

int64_t PcmFeed::read(float* destination, size_t capacity) {
  size_t taken = 0;
  {
    quorvane::MutexLock lock(queue_mutex_);
    // What is queued belongs to the pending seek (older generations never get
    // in): it waits for the seek's confirmation rather than being thrown away.
    if (discard.load()) return ended.load() ? -1 : 0;
    // A hold whose deadline has passed no longer blocks reads. read_holds_ stays nonzero until
    // release, so what is delivered meanwhile is counted past the hold.
    if (read_holds_ != 0 && std::chrono::steady_clock::now() < reads_held_until_) {
      // Fewer than two samples is less than a frame, so an ended feed holding one odd sample
      // answers -1.
      return ended.load() && queue_.size() < 2 ? -1 : 0;
    }
    const size_t wanted = capacity & ~size_t{1};
    // Both values are rounded down to even. Example: a capacity of 7 with 10 queued takes 6
    // samples, which is 3 frames.
    taken = std::min(wanted, queue_.size()) & ~size_t{1};
    queue_.take(std::span<float>(destination, taken));
    frames_read.fetch_add(taken / 2);
    if (read_holds_ != 0) frames_read_past_hold_ += taken / 2;
  }
  if (taken == 0) return ended.load() ? -1 : 0;
  return static_cast<int64_t>(taken / 2);
}

size_t PcmFeed::buffered() const {
  quorvane::MutexLock lock(queue_mutex_);
  return queue_.size();
}

void PcmFeed::begin_generation(uint64_t generation) {
  quorvane::MutexLock lock(queue_mutex_);
  generation_ = generation;
  queue_.clear();
  ++clears_;
}

uint64_t PcmFeed::generation() const {
  quorvane::MutexLock lock(queue_mutex_);
  return generation_;
}

void PcmFeed::restart_count() {
  quorvane::MutexLock lock(queue_mutex_);
  frames_read.store(0);
  frames_read_past_hold_ = 0;
  discard.store(false);
}

void PcmFeed::hold_reads(std::chrono::steady_clock::time_point until) {
  quorvane::MutexLock lock(queue_mutex_);
  ++read_holds_;
  reads_held_until_ = std::max(reads_held_until_, until);
}

void PcmFeed::release_reads() {
  quorvane::MutexLock lock(queue_mutex_);
  // Only the last release resets the deadline and the past-hold count; earlier releases just
  // decrement.
  if (--read_holds_ == 0) {
    reads_held_until_ = {};
    frames_read_past_hold_ = 0;
  }
}

uint64_t PcmFeed::frames_read_before_hold() const {
  quorvane::MutexLock lock(queue_mutex_);
  return frames_read.load() - frames_read_past_hold_;
}

ReadHold::ReadHold(std::shared_ptr<PcmFeed> feed, std::chrono::milliseconds limit) : feed_(std::move(feed)) {
  if (feed_) feed_->hold_reads(std::chrono::steady_clock::now() + limit);
}

ReadHold& ReadHold::operator=(ReadHold&& other) noexcept {
  if (this != &other) {
    release();
    feed_ = std::move(other.feed_);
  }
  return *this;
}

void ReadHold::release() {
  if (feed_) std::exchange(feed_, nullptr)->release_reads();
}

void PcmFeed::clear() {
  quorvane::MutexLock lock(queue_mutex_);
  queue_.clear();
  ++clears_;
}

}  // namespace qs
