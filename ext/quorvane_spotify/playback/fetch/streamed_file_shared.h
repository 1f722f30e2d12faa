// The state that one streamed audio file's reader and controllers, its
// download task and its range requests share.
//
// Locks: `status_mutex` guards `download_status`; a reader sends its fetch
// commands and the task prepares its requests while holding it (order in
// base/lock_order.h).
// Nothing blocks while it is held, and nothing on the session's runtime waits
// on `download_condition`. The estimates, the read position and the mode are
// single atomic words that nothing needs consistent with each other.
//
// A stop requested on the token given at creation (the load that opened the
// file is no longer wanted), or `stop_download` (the reading side is gone),
// stops the download: the readers' waits end at once with Cancelled, the
// requests' back-off and rate-limit waits end, their transfers are dropped,
// and no further request goes out.
#pragma once

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/async_semaphore.h"
#include "base/error.h"
#include "common/mutex.h"
#include "playback/fetch/download_urls.h"
#include "playback/fetch/fetch_params.h"
#include "playback/fetch/first_byte_time_estimate.h"
#include "playback/fetch/link_times.h"
#include "playback/fetch/range_set.h"
#include "playback/fetch/request_failures.h"

namespace qs {

// Cancelled "the download was stopped": the reads and requests of a stopped
// download.
Error download_stopped_error();

struct DownloadStatus {
  // Asked for and neither arrived nor given up.
  ByteRangeSet requested;
  // Written to the temporary file.
  ByteRangeSet downloaded;
};

class StreamedFileShared {
 public:
  // Every time-to-first-byte estimate of the file is also the session's
  // latest, in `session_first_byte_time` when given.
  StreamedFileShared(DownloadUrls urls, std::uint64_t file_size, std::uint64_t bytes_per_second,
                     AudioFetchParams params, asio::any_io_executor runtime, const std::stop_token& stop = {},
                     std::shared_ptr<FirstByteTimeEstimate> session_first_byte_time = nullptr)
      : file_size(file_size),
        bytes_per_second(bytes_per_second),
        params(params),
        runtime(std::move(runtime)),
        urls(std::move(urls)),
        session_first_byte_time_(std::move(session_first_byte_time)),
        on_stop_(stop, StopDownload{this}) {}
  // A file of one CDN URL.
  StreamedFileShared(std::string cdn_url, std::uint64_t file_size, std::uint64_t bytes_per_second,
                     AudioFetchParams params, asio::any_io_executor runtime, const std::stop_token& stop = {},
                     std::shared_ptr<FirstByteTimeEstimate> session_first_byte_time = nullptr)
      : StreamedFileShared(DownloadUrls(std::move(cdn_url), params), file_size, bytes_per_second, params,
                           std::move(runtime), stop, std::move(session_first_byte_time)) {}
  StreamedFileShared(const StreamedFileShared&) = delete;
  StreamedFileShared& operator=(const StreamedFileShared&) = delete;

  // Fixed when the file opens.
  const std::uint64_t file_size;
  const std::uint64_t bytes_per_second;  // nominal rate of the file's format
  const AudioFetchParams params;
  const asio::any_io_executor runtime;  // where the download runs; readers never block on it

  using Clock = std::chrono::steady_clock;

  quorvane::Mutex status_mutex;
  DownloadStatus download_status QUORVANE_GUARDED_BY(status_mutex);
  // The open's list of URLs, which every request of the file chooses from.
  DownloadUrls urls QUORVANE_GUARDED_BY(status_mutex);
  LastTry last_try QUORVANE_GUARDED_BY(status_mutex);
  // No request of the file goes out before this, the end of the pause after
  // its last failed exchange (range_request.h); set while nobody listened,
  // it is the long back-off's, and ends with the short one's once someone
  // listens.
  std::chrono::steady_clock::time_point asking_resumes QUORVANE_GUARDED_BY(status_mutex);
  bool asking_resumes_while_nobody_listens QUORVANE_GUARDED_BY(status_mutex) = false;
  // What the file's open and requests learnt of the link: their silence limits.
  LinkTimes link_times QUORVANE_GUARDED_BY(status_mutex);

  // Bytes were written: marks the time for the waits, and wakes every waiter.
  void notify_arrival() QUORVANE_REQUIRES(status_mutex);
  // Wakes every waiter: a request gave its range up.
  void notify_changed() QUORVANE_REQUIRES(status_mutex);
  // Whether the download was stopped (see above).
  bool stopped() const QUORVANE_REQUIRES(status_mutex) { return stopped_; }
  // Stops the download (see above); the reading side is gone.
  void stop_download() QUORVANE_EXCLUDES(status_mutex);
  // Requested once the download stops: what a request waits on, or its
  // transfer, registers here to end at once.
  std::stop_token download_stop() const { return download_stop_.get_token(); }

  // A wait of the reader side for missing bytes: until `present(status)`
  // holds, or WaitTimeout once `download_timeout` has passed without a byte
  // of the file since the wait began, however often it is woken meanwhile.
  // After a wake-up without the bytes, `ask_again(status)` asks for what a
  // request gave up; its error ends the wait. A stopped download ends it with
  // Cancelled. A wait that follows the last
  // one within `kWaitStreakGap` continues it: a decoder that tries one
  // position after another on a dead server is one reader waiting, not one
  // full wait a position. A later read, or playback's first
  // (`wait_afresh`), waits afresh.
  template <typename Present, typename AskAgain>
  Result<void> wait_for_bytes(Present present, AskAgain ask_again) QUORVANE_REQUIRES(status_mutex);
  static constexpr std::chrono::seconds kWaitStreakGap{1};
  // When the reader side's current wait gives up; nothing while none waits.
  std::optional<Clock::time_point> waiting_deadline() const QUORVANE_REQUIRES(status_mutex);
  // How long before that limit a last try goes out, so that its answer comes
  // in time: twice the time a request on a new connection takes to its head,
  // at least `last_try_lead`.
  std::chrono::nanoseconds last_try_lead() const QUORVANE_REQUIRES(status_mutex);
  // `woken` runs whenever a reader starts waiting, or reads again while
  // nobody listened, until `stop_hearing_readers` with the number it gave:
  // the tries of a range answer to the reader's limit, which a new wait may
  // bring closer, and a pause set while nobody listened ends sooner. It runs
  // on the reader's thread with the lock held: it must only hand the news on.
  std::uint64_t hear_readers(std::function<void()> woken) QUORVANE_REQUIRES(status_mutex);
  void stop_hearing_readers(std::uint64_t listener) QUORVANE_REQUIRES(status_mutex);
  // The load is over, or a seek begins, and the reader reads from now on:
  // a wait that timed out before is not its.
  void wait_afresh() QUORVANE_EXCLUDES(status_mutex);

  // A wait of the reader side that does not block its thread (next_bytes_watch.h):
  // from `begin_watch` to `end_watch` it counts as a wait for bytes, with the
  // same limit (`waiting_deadline`), and `changed` runs after every change
  // that may let the reader go on, with the lock held: it must only hand the
  // news on. One at a time.
  void begin_watch(std::function<void()> changed) QUORVANE_REQUIRES(status_mutex);
  void end_watch() QUORVANE_REQUIRES(status_mutex);

  // The read-ahead's slot: one read-ahead request of the file talks to the
  // server at a time, and keeps it through its tries and the back-off after a
  // failure. Requests a reader waits on go beside it (fetch_task.h).
  AsyncSemaphore download_slots{1};

  // The requests under way (fetch_task.h), each with its range and the stop
  // that ends it: the read-ahead, the one that holds the slot and at most
  // one more that waits for it; those a waiting read asked; and those the
  // load asked outside stream mode. A read-ahead stops once the reader jumps
  // away from it. (A seek's search looks at one place after another, and
  // again from its first on each try: what a look asked must stay.)
  enum class AskedBy { kReadAhead, kWaitingRead, kLoad };
  static constexpr std::size_t kMostReadAheads = 2;
  void begin_request(ByteRange range, AskedBy asked_by, std::stop_source stop) QUORVANE_REQUIRES(status_mutex);
  void end_request(const std::stop_source& stop) QUORVANE_REQUIRES(status_mutex);
  std::size_t read_aheads() const QUORVANE_REQUIRES(status_mutex);
  // Those a read or the load asked.
  std::size_t requests_for_readers() const QUORVANE_REQUIRES(status_mutex);
  // Whether the reader reads what of `range` has not come soon: it lies
  // within a least request from the first byte past the read position that
  // has not come, in stream mode within the read-ahead too.
  bool serves_reader(ByteRange range) const QUORVANE_REQUIRES(status_mutex);
  // The reader jumped elsewhere (a seek): a read-ahead that no longer serves
  // it is to stop, so that what it reads now goes first. Gives their stops,
  // to request once the lock is released (a stop drops transfers).
  std::vector<std::stop_source> reader_jumped() QUORVANE_REQUIRES(status_mutex);
  // The file's own rate, its size over its duration, once the load knows
  // that (FetchController::set_duration); until then its format's nominal
  // rate.
  void set_duration(std::chrono::milliseconds duration);
  std::uint64_t byte_rate() const;
  // Playing time in bytes at the file's rate.
  std::uint64_t bytes_of(std::chrono::nanoseconds playing) const;

  // A read took `count` bytes at `at`.
  void note_read(Clock::time_point at, std::uint64_t count) QUORVANE_REQUIRES(status_mutex);
  // When a reader that plays the file runs out of audio: it plays what its
  // last read took and the bytes that came after it at the file's rate.
  // Nothing outside stream mode, or once that time has passed without a
  // read (a paused track, or a reader that waits: its wait has its limit).
  std::optional<Clock::time_point> audio_runs_out() const QUORVANE_REQUIRES(status_mutex);
  // The limit the file's tries answer to (range_tries.h): a waiting reader's,
  // else when a playing reader runs out of audio, so that a path back before
  // then is used before it does.
  std::optional<Clock::time_point> reader_deadline() const QUORVANE_REQUIRES(status_mutex);
  // Someone listens while there is such a limit; nobody does while no reader
  // waits and none plays the file (paused, opened ahead, read ahead alone).
  Listening listening() const QUORVANE_REQUIRES(status_mutex) {
    return reader_deadline() ? Listening::kSomeone : Listening::kNobody;
  }

  // The time-to-first-byte estimate, or the initial one before any sample.
  std::chrono::nanoseconds ping_time() const;
  std::uint64_t ping_time_ms() const { return ping_time_ms_.load(std::memory_order_relaxed); }
  void set_ping_time_ms(std::uint64_t value) {
    ping_time_ms_.store(value, std::memory_order_relaxed);
    if (session_first_byte_time_) {
      session_first_byte_time_->set(std::chrono::milliseconds(static_cast<std::int64_t>(value)));
    }
  }
  // Bytes per second; 0 before any sample.
  std::uint64_t throughput() const { return throughput_.load(std::memory_order_relaxed); }
  void set_throughput(std::uint64_t value) { throughput_.store(value, std::memory_order_relaxed); }
  // The reader's position after its last read or seek.
  std::uint64_t read_position() const { return read_position_.load(std::memory_order_relaxed); }
  void set_read_position(std::uint64_t value) { read_position_.store(value, std::memory_order_relaxed); }
  // Stream mode: played straight through, so requests widen and prefetch.
  bool is_download_streaming() const { return download_streaming_.load(std::memory_order_relaxed); }
  void set_download_streaming(bool value) { download_streaming_.store(value, std::memory_order_relaxed); }

 private:
  // Waits for the next notification, releasing the mutex meanwhile; false
  // when `deadline` passed without one.
  bool wait_for_change_until(Clock::time_point deadline) QUORVANE_REQUIRES(status_mutex);
  Clock::time_point begin_wait() QUORVANE_REQUIRES(status_mutex);
  // When the wait that began at `waiting_since` gives up.
  Clock::time_point starving_deadline(Clock::time_point waiting_since) const QUORVANE_REQUIRES(status_mutex);
  void end_wait() QUORVANE_REQUIRES(status_mutex);

  struct StopDownload {
    StreamedFileShared* shared;
    void operator()() const { shared->stop_download(); }
  };

  quorvane::CondVar download_condition_;
  std::uint64_t changes_ QUORVANE_GUARDED_BY(status_mutex) = 0;
  Clock::time_point last_arrival_ QUORVANE_GUARDED_BY(status_mutex) = Clock::now();
  // The reader side's current run of waits: when it began, when the last ended.
  std::optional<Clock::time_point> waiting_since_ QUORVANE_GUARDED_BY(status_mutex);
  Clock::time_point last_wait_ended_ QUORVANE_GUARDED_BY(status_mutex);
  std::uint32_t waiters_ QUORVANE_GUARDED_BY(status_mutex) = 0;
  std::function<void()> watcher_ QUORVANE_GUARDED_BY(status_mutex);
  std::vector<std::pair<std::uint64_t, std::function<void()>>> reader_listeners_ QUORVANE_GUARDED_BY(status_mutex);
  std::uint64_t next_listener_ QUORVANE_GUARDED_BY(status_mutex) = 0;
  bool stopped_ QUORVANE_GUARDED_BY(status_mutex) = false;
  struct UnderWay {
    ByteRange range;
    AskedBy asked_by;
    std::stop_source stop;
  };
  std::vector<UnderWay> under_way_ QUORVANE_GUARDED_BY(status_mutex);  // in the order asked
  std::optional<Clock::time_point> last_read_at_ QUORVANE_GUARDED_BY(status_mutex);
  std::uint64_t last_read_bytes_ QUORVANE_GUARDED_BY(status_mutex) = 0;

  std::atomic<std::uint64_t> ping_time_ms_{0};
  std::atomic<std::uint64_t> throughput_{0};
  std::atomic<std::uint64_t> read_position_{0};
  std::atomic<bool> download_streaming_{false};
  std::atomic<std::uint64_t> own_rate_{0};  // 0: not known
  const std::shared_ptr<FirstByteTimeEstimate> session_first_byte_time_;
  std::stop_source download_stop_;
  // Last: it goes first, waiting for a stop that runs on another thread.
  std::stop_callback<StopDownload> on_stop_;
};

template <typename Present, typename AskAgain>
Result<void> StreamedFileShared::wait_for_bytes(Present present, AskAgain ask_again) {
  if (present(std::as_const(download_status))) return {};
  if (stopped_) return fail(download_stopped_error());
  const Clock::time_point waiting_since = begin_wait();
  for (;;) {
    const Clock::time_point deadline = starving_deadline(waiting_since);
    if (Clock::now() >= deadline) {
      end_wait();
      return fail(audio_fetch_error(AudioFetchError::kWaitTimeout));
    }
    wait_for_change_until(deadline);
    if (present(std::as_const(download_status))) {
      end_wait();
      return {};
    }
    if (stopped_) {
      end_wait();
      return fail(download_stopped_error());
    }
    if (Result<void> asked = ask_again(std::as_const(download_status)); !asked) {
      end_wait();
      return asked;
    }
  }
}

}  // namespace qs
