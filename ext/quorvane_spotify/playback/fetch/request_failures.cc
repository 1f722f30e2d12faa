/*
 * Computes the waits after failed range requests. back_off_wait doubles a base delay for each
 * failure in a row, up to a cap that depends on whether anyone listens, and raises it after a 429.
 * LastTry::wait then shortens that wait near a reader's limit. LastTry remembers, per limit, which
 * extra tries it has already granted, so its state only works if the same instance sees every
 * failure for a file.
 */
#include "playback/fetch/request_failures.h"

#include <algorithm>

#include "session/http/http_client.h"

namespace qs {
namespace {

// `first` doubled for every failure after the first of `count`, at most `ceiling`.
std::chrono::nanoseconds doubled(std::chrono::nanoseconds first, std::uint32_t count,
                                 std::chrono::nanoseconds ceiling) {
  std::chrono::nanoseconds wait = first;
  // Doubling stops at the ceiling, so the value cannot keep growing. A count of 0 or 1 keeps
  // `first`. For example, 250 ms with count 3 and a 2 s ceiling gives 250, 500, then 1000 ms.
  for (std::uint32_t step = 1; step < count && wait < ceiling; ++step) wait *= 2;
  return std::min(wait, ceiling);
}

}  // namespace

std::optional<RateLimitAnswer> rate_limit_answer(const HttpResponseHead& head) {
  if (head.status != 429) return std::nullopt;
  return RateLimitAnswer{HttpClient::rate_limit_delay(head.headers)};
}

std::chrono::nanoseconds back_off_wait(std::uint32_t count, const AudioFetchParams& params,
                                       std::optional<RateLimitAnswer> rate_limit, Listening listening) {
  // When nobody listens, the cap can only grow beyond the listening cap, never fall below it.
  const std::chrono::nanoseconds ceiling = listening == Listening::kSomeone
                                               ? params.maximum_retry_delay
                                               : std::max(params.maximum_retry_delay, params.idle_retry_delay);
  std::chrono::nanoseconds wait = doubled(params.retry_delay, count, ceiling);
  if (rate_limit) {
    wait = std::max(wait, params.rate_limit_floor);
    if (rate_limit->demanded) wait = std::max(wait, *rate_limit->demanded);
  }
  return wait;
}

std::chrono::nanoseconds LastTry::wait(std::chrono::nanoseconds wait, Clock::time_point sent, Clock::time_point now,
                                       Clock::time_point deadline, std::chrono::nanoseconds first_byte_time,
                                       const AudioFetchParams& params) {
  // With a 500 ms first-byte time and a smaller lead, the point falls 1 s before the limit. A 2 s
  // wait that fails 2.5 s before the limit is cut to 1.5 s.
  const Clock::time_point last_try = deadline - std::max(params.last_try_lead, 2 * first_byte_time);
  if (now < last_try) return now + wait > last_try ? last_try - now : wait;
  // No answer could arrive in time any more.
  if (wait <= std::chrono::nanoseconds::zero() || deadline - now <= first_byte_time) return wait;
  // Keying on the limit grants the zero wait once per limit; a new limit allows it again.
  if (sent < last_try && at_once_for_ != deadline) {
    at_once_for_ = deadline;
    return std::chrono::nanoseconds::zero();
  }
  const Clock::time_point latest = deadline - params.last_try_lead;
  // Unless the try that failed was that late already.
  if (latest_for_ != deadline && latest > sent && now + wait > latest) {
    latest_for_ = deadline;
    // Clamped at zero when now is already past `latest`.
    return std::max(std::chrono::nanoseconds(latest - now), std::chrono::nanoseconds::zero());
  }
  return wait;
}

}  // namespace qs
