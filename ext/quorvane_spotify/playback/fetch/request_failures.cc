#include "playback/fetch/request_failures.h"

#include <algorithm>

namespace qs {

std::optional<std::chrono::nanoseconds> RequestFailures::record_failure(Clock::time_point started,
                                                                        Clock::time_point now,
                                                                        const AudioFetchParams& params) {
  if (count_ == 0) since_ = started;
  ++count_;
  if (count_ >= params.failed_requests_limit || failing_for(now) >= params.failing_time_limit) return std::nullopt;
  std::chrono::nanoseconds wait = params.retry_delay;
  for (std::uint32_t doubled = 1; doubled < count_ && wait < params.maximum_retry_delay; ++doubled) wait *= 2;
  wait = std::min(wait, params.maximum_retry_delay);
  // A try that fails as slowly as the last one (a stalled server fails only at
  // the transport's speed floor) would end past the limit: give up now, so
  // the reader learns it within the limit rather than one try after it.
  if (failing_for(now) + wait + (now - started) > params.failing_time_limit) return std::nullopt;
  return wait;
}

}  // namespace qs
