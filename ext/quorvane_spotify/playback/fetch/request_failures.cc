#include "playback/fetch/request_failures.h"

#include <algorithm>

namespace qs {
namespace {

// `first` doubled for every failure after the first of `count`, at most `ceiling`.
std::chrono::nanoseconds doubled(std::chrono::nanoseconds first, std::uint32_t count,
                                 std::chrono::nanoseconds ceiling) {
  std::chrono::nanoseconds wait = first;
  for (std::uint32_t step = 1; step < count && wait < ceiling; ++step) wait *= 2;
  return std::min(wait, ceiling);
}

}  // namespace

std::chrono::nanoseconds RequestFailures::record_failure(Clock::time_point started, Clock::time_point now,
                                                         const AudioFetchParams& params,
                                                         std::optional<RateLimitAnswer> rate_limit) {
  // Nobody asked for a while after the last wait: this is a new run.
  if (count_ > 0 && started - wait_ends_ > params.maximum_retry_delay) record_progress();
  ++count_;
  const std::chrono::nanoseconds wait = back_off_wait(count_, params, rate_limit);
  wait_ends_ = now + wait;
  return wait;
}

std::chrono::nanoseconds back_off_wait(std::uint32_t count, const AudioFetchParams& params,
                                       std::optional<RateLimitAnswer> rate_limit) {
  std::chrono::nanoseconds wait = doubled(params.retry_delay, count, params.maximum_retry_delay);
  if (rate_limit) {
    wait = std::max(wait, params.rate_limit_floor);
    if (rate_limit->demanded) wait = std::max(wait, *rate_limit->demanded);
  }
  return wait;
}

std::chrono::nanoseconds wait_for_last_try(std::chrono::nanoseconds wait, std::chrono::steady_clock::time_point now,
                                           std::chrono::steady_clock::time_point deadline,
                                           std::chrono::nanoseconds first_byte_time, const AudioFetchParams& params) {
  const std::chrono::nanoseconds lead = std::max(params.last_try_lead, 2 * first_byte_time);
  const std::chrono::steady_clock::time_point last_try = deadline - lead;
  if (now < last_try && now + wait > last_try) return last_try - now;
  return wait;
}

}  // namespace qs
