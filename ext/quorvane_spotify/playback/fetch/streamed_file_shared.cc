/*
 * Coordinates one streamed file's readers, download task and range requests around `status_mutex`.
 * Waits for bytes count notifications in `changes_`, so a wake-up without a real change does not
 * end one early. Each wait gives up a `download_timeout` after the later of its streak's start and
 * the last arrival. Requests under way are kept with their stops, so read-aheads can be capped and
 * stopped after a seek. Rate and timing estimates turn playing time into bytes and the reader's
 * audio in hand into a deadline.
 */
#include "playback/fetch/streamed_file_shared.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace qs {

Error download_stopped_error() { return Error(ErrorKind::kCancelled, "the download was stopped"); }

void StreamedFileShared::stop_download() {
  {
    // `stopped_` is set and the change announced under the lock, so a woken `wait_for_bytes` sees
    // it on its recheck.
    quorvane::MutexLock lock(status_mutex);
    stopped_ = true;
    notify_changed();
  }
  // Outside the lock: the callbacks drop transfers and end timers.
  download_stop_.request_stop();
}

void StreamedFileShared::notify_changed() {
  // The counter lets `wait_for_change_until` tell a notification from a spurious wake; `watcher_`
  // runs with the lock held.
  ++changes_;
  download_condition_.notify_all();
  if (watcher_) watcher_();
}

void StreamedFileShared::notify_arrival() {
  last_arrival_ = Clock::now();
  notify_changed();
}

bool StreamedFileShared::wait_for_change_until(Clock::time_point deadline) {
  // The count is taken before the wait releases the mutex, so a change made during the release
  // still ends the wait.
  const std::uint64_t seen = changes_;
  return download_condition_.wait_until(status_mutex, deadline,
                                        [this, seen]() QUORVANE_REQUIRES(status_mutex) { return changes_ != seen; });
}

StreamedFileShared::Clock::time_point StreamedFileShared::begin_wait() {
  const Clock::time_point now = Clock::now();
  // A wait that starts within `kWaitStreakGap` of the last one keeps its start: after a wait that
  // ended 0.4 s ago the old start stays, after 1.5 s the streak restarts.
  if (!waiting_since_ || now - last_wait_ended_ > kWaitStreakGap) waiting_since_ = now;
  ++waiters_;
  // A new wait may bring the reader's limit closer, so every listener hears of it.
  for (const auto& [listener, woken] : reader_listeners_) woken();
  return *waiting_since_;
}

std::chrono::nanoseconds StreamedFileShared::last_try_lead() const {
  // The larger of the configured lead and twice the answer time at the current ping estimate.
  return std::max(std::chrono::nanoseconds(params.last_try_lead), 2 * link_times.answer_time(ping_time()));
}

std::uint64_t StreamedFileShared::hear_readers(std::function<void()> woken) {
  // Numbers only grow, so each listener's number is unique and is never reused after it stops
  // hearing.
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

void StreamedFileShared::wait_afresh() {
  quorvane::MutexLock lock(status_mutex);
  // Only with no wait active: a running wait keeps its streak and limit.
  if (waiters_ == 0) waiting_since_.reset();
}

void StreamedFileShared::begin_watch(std::function<void()> changed) {
  assert(!watcher_ && "one watch at a time");
  // A watch counts as a waiter, so `waiting_deadline` and `listening` treat it like a blocking
  // wait.
  begin_wait();
  watcher_ = std::move(changed);
}

void StreamedFileShared::end_watch() {
  watcher_ = nullptr;
  end_wait();
}

StreamedFileShared::Clock::time_point StreamedFileShared::starving_deadline(Clock::time_point waiting_since) const {
  // A wait that began at 10 s, with its last byte at 12 s and a 5 s timeout, gives up at 17 s;
  // each arrival pushes the limit back.
  return std::max(waiting_since, last_arrival_) + params.download_timeout;
}

void StreamedFileShared::end_wait() {
  // This end time is what `begin_wait` measures the streak gap from.
  last_wait_ended_ = Clock::now();
  --waiters_;
}

void StreamedFileShared::begin_request(ByteRange range, AskedBy asked_by, std::stop_source stop) {
  assert((asked_by != AskedBy::kReadAhead || read_aheads() < kMostReadAheads) && "at most two read-aheads");
  under_way_.push_back(UnderWay{range, asked_by, std::move(stop)});
}

void StreamedFileShared::end_request(const std::stop_source& stop) {
  // Stop sources compare equal when they share a stop state, so the copy kept at `begin_request`
  // matches.
  std::erase_if(under_way_, [&stop](const UnderWay& request) { return request.stop == stop; });
}

std::size_t StreamedFileShared::read_aheads() const {
  return static_cast<std::size_t>(std::count_if(under_way_.begin(), under_way_.end(), [](const UnderWay& request) {
    return request.asked_by == AskedBy::kReadAhead;
  }));
}

std::size_t StreamedFileShared::requests_for_readers() const { return under_way_.size() - read_aheads(); }

void StreamedFileShared::set_duration(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  // Bytes per millisecond times 1000, at least 1: 4,000,000 bytes over 125,000 ms gives 32,000
  // bytes a second. A duration of zero or less keeps the nominal rate.
  own_rate_.store(std::max<std::uint64_t>(1, file_size * 1000 / static_cast<std::uint64_t>(duration.count())),
                  std::memory_order_relaxed);
}

std::uint64_t StreamedFileShared::byte_rate() const {
  const std::uint64_t own = own_rate_.load(std::memory_order_relaxed);
  // Never 0, so `audio_runs_out` can divide by it.
  return own != 0 ? own : std::max<std::uint64_t>(bytes_per_second, 1);
}

std::uint64_t StreamedFileShared::bytes_of(std::chrono::nanoseconds playing) const {
  return saturating_u64(seconds_f32(playing) * static_cast<float>(byte_rate()));
}

void StreamedFileShared::note_read(Clock::time_point at, std::uint64_t count) {
  // Listeners wake only when this read moves the file from nobody listening to someone listening,
  // not on every read.
  const bool nobody_listened = listening() == Listening::kNobody;
  last_read_at_ = at;
  last_read_bytes_ = count;
  // Playback moves again: the asking hears it at once.
  if (nobody_listened && listening() == Listening::kSomeone) {
    for (const auto& [listener, woken] : reader_listeners_) woken();
  }
}

std::optional<StreamedFileShared::Clock::time_point> StreamedFileShared::audio_runs_out() const {
  if (!is_download_streaming() || !last_read_at_) return std::nullopt;
  // Audio in hand is the last read's bytes plus the bytes that came contiguously from the read
  // position. For example, 16,000 + 32,000 bytes at 16,000 a second lasts 3 s past that read, so
  // 2.5 s remain if it was half a second ago.
  const std::uint64_t in_hand =
      last_read_bytes_ + download_status.downloaded.contained_length_from_value(read_position());
  const auto playing = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(in_hand) / static_cast<double>(byte_rate())));
  const Clock::time_point runs_out = *last_read_at_ + playing;
  if (runs_out <= Clock::now()) return std::nullopt;
  return runs_out;
}

std::optional<StreamedFileShared::Clock::time_point> StreamedFileShared::reader_deadline() const {
  // A waiting reader's limit takes precedence over the playing reader's.
  if (std::optional<Clock::time_point> waiting = waiting_deadline()) return waiting;
  return audio_runs_out();
}

bool StreamedFileShared::serves_reader(ByteRange range) const {
  // Only the part of the range that has not come counts. The window starts at the first missing
  // byte past the read position and spans `minimum_request_size`, plus the read-ahead's playing
  // time in stream mode.
  const ByteRangeSet rest = ByteRangeSet(range).minus(download_status.downloaded);
  const std::uint64_t position = read_position();
  const std::uint64_t next = position + download_status.downloaded.contained_length_from_value(position);
  std::uint64_t soon = params.minimum_request_size;
  if (is_download_streaming()) soon += bytes_of(params.playback_read_ahead);
  return !rest.intersection(ByteRangeSet(ByteRange{next, soon})).is_empty();
}

std::vector<std::stop_source> StreamedFileShared::reader_jumped() {
  std::vector<std::stop_source> left;
  for (const UnderWay& request : under_way_) {
    // Only read-aheads are judged. Requests asked by a read or the load stay, and the stops are
    // copied out so the caller can request them after unlocking.
    if (request.asked_by == AskedBy::kReadAhead && !serves_reader(request.range)) left.push_back(request.stop);
  }
  return left;
}

std::chrono::nanoseconds StreamedFileShared::ping_time() const {
  const std::uint64_t milliseconds = ping_time_ms();
  // 0 means no sample yet.
  if (milliseconds == 0) return params.initial_ping_estimate;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace qs
