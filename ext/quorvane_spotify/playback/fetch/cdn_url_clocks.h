// The clocks of the CDN URLs that serve one audio file, one per URL: its
// allowance, its back-off and whether it may be asked again. Kept apart, so
// one URL's failures, silences and rate limits never hold up or end another.
//
//   CdnUrlClocks clocks(urls.size(), params);
//   if (clocks.may_ask(url, now)) {
//     const Clock::time_point wait_ends = clocks.asked(url, now);
//     ... no usable answer by then, or:
//     clocks.failed_for_now(url, failed_at, rate_limit_answer(head));  // a 5xx, a 429, dropped, silent
//     clocks.failed_for_good(url);                                    // its name, its certificate
//   }
//   std::optional<Clock::time_point> next = clocks.next_ask(url, now, Listening::kSomeone);  // nothing: never again
//
// A URL's allowance (`first_response_timeout`) runs from its first request:
// no request of it goes out after it, and every try's wait for an answer ends
// there. After a failure for now the URL waits out its own back-off: from
// `retry_delay`, doubled with each of its failures up to `maximum_retry_delay`;
// after a 429 at least `rate_limit_floor`, or what the service asked for when
// longer. While nobody listens, the back-off doubles on to
// `idle_retry_delay`; both are kept from each failure, so the moment someone
// listens the URL may be asked at the shorter one's end. A try that stays
// silent past its limit (link_times.h) counts as
// such a failure, so a silent URL is not asked faster than a refusing one. A
// back-off that ends at or after the allowance ends the URL. For example,
// with the defaults, a URL refusing every request is asked at 0, 0.1, 0.3,
// 0.7, 1.5, 3.1, 5.1, 7.1 and 9.1 s, then no more; one whose 429 asks for 10 s
// at once is not asked again, and the others keep their own pace.
//
// Time is passed in: nothing here reads a clock or waits.
// Threading: a plain value.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "playback/fetch/fetch_params.h"
#include "playback/fetch/request_failures.h"

namespace qs {

class CdnUrlClocks {
 public:
  using Clock = std::chrono::steady_clock;

  CdnUrlClocks(std::size_t url_count, const AudioFetchParams& params);

  std::size_t size() const { return urls_.size(); }

  // When `url` may be asked next: `now` when it may be asked at once, else
  // when its back-off for `listening` ends; nothing once it may never be
  // asked again (it failed for good, or its allowance ends first).
  std::optional<Clock::time_point> next_ask(std::size_t url, Clock::time_point now, Listening listening) const;
  bool may_ask(std::size_t url, Clock::time_point now, Listening listening) const;
  // Whether its first request has gone out.
  bool asked_yet(std::size_t url) const { return urls_[url].allowance_ends.has_value(); }
  // Its failures so far.
  std::uint32_t failures(std::size_t url) const { return urls_[url].failures; }

  // A request of `url` goes out at `now`; gives when its wait for an answer
  // ends, the end of the URL's allowance.
  Clock::time_point asked(std::size_t url, Clock::time_point now);
  // `url` failed for now at `now`: refused (a 429 when `rate_limit` is set),
  // dropped, or silent past its limit.
  void failed_for_now(std::size_t url, Clock::time_point now,
                      std::optional<RateLimitAnswer> rate_limit = std::nullopt);
  // `url` failed as it would again: it is not asked any more.
  void failed_for_good(std::size_t url);
  bool failed_for_good_already(std::size_t url) const { return urls_[url].lasting_failure; }

  // For a download, which asks a URL for as long as the file plays: `url`
  // brought bytes, or comes back after a quiet spell, so its run of failures
  // is over: its back-off starts afresh and its next request starts a new
  // allowance.
  void start_over(std::size_t url);
  // Its allowance has run out: its next request starts a new one.
  void renew_allowance(std::size_t url) { urls_[url].allowance_ends.reset(); }
  // When its back-off for `listening` ends, or ended.
  Clock::time_point back_off_ends(std::size_t url, Listening listening) const {
    return listening == Listening::kSomeone ? urls_[url].not_before : urls_[url].idle_not_before;
  }

 private:
  struct Url {
    std::optional<Clock::time_point> allowance_ends;  // set by its first request
    Clock::time_point not_before{};                   // its back-off's end
    Clock::time_point idle_not_before{};              // the same while nobody listens
    std::uint32_t failures = 0;                       // its back-off doubles with each
    bool lasting_failure = false;
  };

  AudioFetchParams params_;
  std::vector<Url> urls_;
};

}  // namespace qs
