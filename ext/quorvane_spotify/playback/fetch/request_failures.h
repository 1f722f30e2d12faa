// The run of failed range requests of one streamed file, and the wait before
// the bytes of a failed request may be asked for again: doubling with every
// failure in a row, and for a 429 at least a second, or the service's own
// wait when longer. Nothing here gives the download up: the reader that gets
// no byte for its wait ends it.
//
//   RequestFailures failures;                  // one per file
//   failures.record_progress();                // a request brought bytes
//   std::chrono::nanoseconds wait = failures.record_failure(started, now, params, rate_limit);
//
// A run ends when bytes arrive, or when the file's next request starts well
// after the last wait ended (nobody asked meanwhile: a pause, a reader that
// gave up), so a later read asks again from a fresh wait.
//
// Threading: a plain value; a file's is guarded by its status lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "playback/fetch/fetch_params.h"

namespace qs {

// What a failed request learnt of a rate limit: the service answered 429,
// asking for `demanded` when its headers gave a usable wait.
struct RateLimitAnswer {
  std::optional<std::chrono::nanoseconds> demanded;
};

// The wait after the `count`th failure in a row: `retry_delay` doubled for
// each failure after the first, at most `maximum_retry_delay`; after a 429
// (`rate_limit` set) at least `rate_limit_floor`, or what the service asked
// for when longer.
std::chrono::nanoseconds back_off_wait(std::uint32_t count, const AudioFetchParams& params,
                                       std::optional<RateLimitAnswer> rate_limit);

// The wait after a failure, ended early so that one more try comes before a
// waiting reader's limit at `deadline`, early enough for its answer to arrive
// too: `last_try_lead` before it, or twice the measured time to first byte
// (`first_byte_time`, zero before any sample) when that is longer. A wait that
// ends before that point, or a failure after it, keeps its length.
std::chrono::nanoseconds wait_for_last_try(std::chrono::nanoseconds wait, std::chrono::steady_clock::time_point now,
                                           std::chrono::steady_clock::time_point deadline,
                                           std::chrono::nanoseconds first_byte_time, const AudioFetchParams& params);

class RequestFailures {
 public:
  using Clock = std::chrono::steady_clock;

  // Bytes arrived: the run of failures is over.
  void record_progress() { count_ = 0; }
  // A request that began at `started` failed at `now` (answered 429 when
  // `rate_limit` is set). Gives how long to wait before its bytes may be
  // asked for again.
  std::chrono::nanoseconds record_failure(Clock::time_point started, Clock::time_point now,
                                          const AudioFetchParams& params,
                                          std::optional<RateLimitAnswer> rate_limit = std::nullopt);

  // Failures in the current run.
  std::uint32_t count() const { return count_; }

 private:
  std::uint32_t count_ = 0;
  Clock::time_point wait_ends_{};         // when the last failure's wait ends
};

}  // namespace qs
