#include "playback/fetch/streamed_file_shared.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace qs {

Error download_stopped_error() { return Error(ErrorKind::kCancelled, "the download was stopped"); }

void StreamedFileShared::stop_download() {
  {
    quorvane::MutexLock lock(status_mutex);
    stopped_ = true;
    notify_changed();
  }
  // Outside the lock: the callbacks drop transfers and end timers.
  download_stop_.request_stop();
}

void StreamedFileShared::note_bytes_received() {
  quorvane::MutexLock lock(status_mutex);
  last_arrival_ = Clock::now();
}

void StreamedFileShared::notify_changed() {
  ++changes_;
  download_condition_.notify_all();
  if (watcher_) watcher_();
}

void StreamedFileShared::notify_arrival() {
  last_arrival_ = Clock::now();
  notify_changed();
}

bool StreamedFileShared::wait_for_change_until(Clock::time_point deadline) {
  const std::uint64_t seen = changes_;
  return download_condition_.wait_until(status_mutex, deadline,
                                        [this, seen]() QUORVANE_REQUIRES(status_mutex) { return changes_ != seen; });
}

StreamedFileShared::Clock::time_point StreamedFileShared::begin_wait() {
  const Clock::time_point now = Clock::now();
  if (!waiting_since_ || now - last_wait_ended_ > kWaitStreakGap) waiting_since_ = now;
  ++waiters_;
  for (const auto& [listener, woken] : reader_listeners_) woken();
  return *waiting_since_;
}

std::chrono::nanoseconds StreamedFileShared::last_try_lead() const {
  return std::max(std::chrono::nanoseconds(params.last_try_lead), 2 * link_times.answer_time(ping_time()));
}

std::uint64_t StreamedFileShared::hear_readers(std::function<void()> woken) {
  const std::uint64_t listener = next_listener_++;
  reader_listeners_.emplace_back(listener, std::move(woken));
  return listener;
}

void StreamedFileShared::stop_hearing_readers(std::uint64_t listener) {
  std::erase_if(reader_listeners_, [listener](const auto& entry) { return entry.first == listener; });
}

std::optional<StreamedFileShared::Clock::time_point> StreamedFileShared::waiting_deadline() const {
  if (waiters_ == 0 || !waiting_since_) return std::nullopt;
  return starving_deadline(*waiting_since_);
}

void StreamedFileShared::begin_playback() {
  {
    quorvane::MutexLock lock(status_mutex);
    if (waiters_ == 0) waiting_since_.reset();
  }
  set_download_streaming(true);
}

void StreamedFileShared::begin_watch(std::function<void()> changed) {
  assert(!watcher_ && "one watch at a time");
  begin_wait();
  watcher_ = std::move(changed);
}

void StreamedFileShared::end_watch() {
  watcher_ = nullptr;
  end_wait();
}

StreamedFileShared::Clock::time_point StreamedFileShared::starving_deadline(Clock::time_point waiting_since) const {
  return std::max(waiting_since, last_arrival_) + params.download_timeout;
}

void StreamedFileShared::end_wait() {
  last_wait_ended_ = Clock::now();
  --waiters_;
}

std::chrono::nanoseconds StreamedFileShared::ping_time() const {
  const std::uint64_t milliseconds = ping_time_ms();
  if (milliseconds == 0) return params.initial_ping_estimate;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace qs
