/*
 * Tracks request timing for each URL as plain values updated by the caller's reports. asked starts
 * an allowance, failed_for_now pushes two back-off ends, failed_for_good ends the URL, and
 * start_over clears its state. next_ask combines these into the moment the URL may next be asked.
 */
#include "playback/fetch/cdn_url_clocks.h"

#include <algorithm>

namespace qs {

CdnUrlClocks::CdnUrlClocks(std::size_t url_count, const AudioFetchParams& params)
    : params_(params), urls_(url_count) {}

std::optional<CdnUrlClocks::Clock::time_point> CdnUrlClocks::next_ask(std::size_t url, Clock::time_point now,
                                                                      Listening listening) const {
  const Url& clock = urls_[url];
  if (clock.lasting_failure) return std::nullopt;
  // The earliest moment is the later of now and the back-off end for this listening state; a
  // back-off ending at 5 s with now at 3 s gives 5 s.
  const Clock::time_point at = std::max(back_off_ends(url, listening), now);
  // A moment at or past the allowance's end means no request could go out within it, so the URL is
  // finished, not merely waiting.
  if (clock.allowance_ends && at >= *clock.allowance_ends) return std::nullopt;
  return at;
}

bool CdnUrlClocks::may_ask(std::size_t url, Clock::time_point now, Listening listening) const {
  const std::optional<Clock::time_point> at = next_ask(url, now, listening);
  return at && *at <= now;
}

CdnUrlClocks::Clock::time_point CdnUrlClocks::asked(std::size_t url, Clock::time_point now) {
  Url& clock = urls_[url];
  // Only the first request since the allowance was reset sets it; later requests share the same
  // end.
  if (!clock.allowance_ends) clock.allowance_ends = now + params_.first_response_timeout;
  return *clock.allowance_ends;
}

void CdnUrlClocks::failed_for_now(std::size_t url, Clock::time_point now, std::optional<RateLimitAnswer> rate_limit) {
  Url& clock = urls_[url];
  ++clock.failures;
  // Never earlier than a wait already running: a silence's back-off is not
  // cut short by the same try's later refusal.
  clock.not_before =
      std::max(clock.not_before, now + back_off_wait(clock.failures, params_, rate_limit, Listening::kSomeone));
  // The idle back-off comes from the same failure count, so both ends advance with each failure.
  clock.idle_not_before =
      std::max(clock.idle_not_before, now + back_off_wait(clock.failures, params_, rate_limit, Listening::kNobody));
}

void CdnUrlClocks::failed_for_good(std::size_t url) {
  Url& clock = urls_[url];
  ++clock.failures;
  clock.lasting_failure = true;
}

void CdnUrlClocks::start_over(std::size_t url) {
  Url& clock = urls_[url];
  // A URL that failed for good stays failed; starting over cannot revive it.
  if (clock.lasting_failure) return;
  clock = Url{};
}

}  // namespace qs
