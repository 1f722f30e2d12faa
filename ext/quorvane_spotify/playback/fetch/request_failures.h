// The waits after failed range requests: the back-off before a URL that
// failed may be asked again, doubling with every failure in a row, and for a
// 429 at least a second, or the service's own wait when longer; and the last
// try before a waiting reader's limit. Nothing here gives the download up:
// the reader that gets no byte for its wait ends it.
//
//   std::chrono::nanoseconds wait = back_off_wait(failures_in_a_row, params, rate_limit);
//   wait = last_try.wait(wait, sent, now, reader_deadline, first_byte_time, params);
//
// Time is passed in, but for the wait a 429's headers ask for, which is read
// against the wall clock. Threading: plain values; a file's LastTry is
// guarded by its status lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "playback/fetch/fetch_params.h"
#include "session/http/http_message.h"

namespace qs {

// What a failed request learnt of a rate limit: the service answered 429,
// asking for `demanded` when its headers gave a usable wait.
struct RateLimitAnswer {
  std::optional<std::chrono::nanoseconds> demanded;
};

// What an answer says of a rate limit: for a 429, the wait its headers ask
// for, if any; nothing for any other status.
std::optional<RateLimitAnswer> rate_limit_answer(const HttpResponseHead& head);

// Whether anyone waits for the file's bytes, or plays it
// (StreamedFileShared::reader_deadline): the back-off's cap follows.
enum class Listening { kSomeone, kNobody };

// The wait after the `count`th failure in a row: `retry_delay` doubled for
// each failure after the first, at most `maximum_retry_delay`, or
// `idle_retry_delay` while nobody listens; after a 429 (`rate_limit` set) at
// least `rate_limit_floor`, or what the service asked for when longer.
std::chrono::nanoseconds back_off_wait(std::uint32_t count, const AudioFetchParams& params,
                                       std::optional<RateLimitAnswer> rate_limit, Listening listening);

// The last tries before a waiting reader's limit, so an outage that ends
// before that limit is ridden out. The last-try point lies twice the time to
// first byte before the limit, at least `last_try_lead`, so that the try's
// answer arrives in time: a wait after a failure that would carry past that
// point ends there. After the point, while the limit is still more than a
// time to first byte away, one more try is made: at once when the try that
// failed went out before the point (its answer came late); else, when the
// try at the point failed, at the latest, `last_try_lead` before the limit,
// which an estimate above the link's own time (no sample yet) still
// reaches, unless that try went out as late. Each once for a limit; any
// other wait keeps its length.
class LastTry {
 public:
  using Clock = std::chrono::steady_clock;

  // The wait after a try sent at `sent` failed at `now`, with a reader's
  // limit at `deadline`.
  std::chrono::nanoseconds wait(std::chrono::nanoseconds wait, Clock::time_point sent, Clock::time_point now,
                                Clock::time_point deadline, std::chrono::nanoseconds first_byte_time,
                                const AudioFetchParams& params);

 private:
  // The limits whose extra tries have been made.
  std::optional<Clock::time_point> at_once_for_;
  std::optional<Clock::time_point> latest_for_;
};

}  // namespace qs
