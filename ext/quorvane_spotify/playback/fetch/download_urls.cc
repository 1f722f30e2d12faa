/*
 * Picks which CDN URL of a file each request asks, keeping a per-URL clock of back-offs and
 * allowances plus a per-URL fresh-connection flag. choose scans from the current URL in list
 * order, wrapping around, and records the ask. failed and brought_bytes feed each outcome back
 * into the clocks. next_ask reports the earliest time any URL may go. When no URL has a next ask,
 * both choose and next_ask renew the allowances of URLs not failed for good and look once more.
 */
#include "playback/fetch/download_urls.h"

#include <cassert>
#include <utility>

#include "session/http/transport_failure.h"

namespace qs {

// Errors that sort as no transport failure count as refusals.
UrlFailureKind url_failure_of(const Error& error) {
  switch (sort_transport_failure(error)) {
    case TransportFailure::kLasts: return UrlFailureKind::kForGood;
    case TransportFailure::kPassesWithTime: return UrlFailureKind::kBroken;
    case TransportFailure::kNone: break;
  }
  return UrlFailureKind::kRefused;
}

DownloadUrls::DownloadUrls(std::vector<std::string> urls, std::size_t answered,
                           const std::vector<bool>& failed_for_good, const AudioFetchParams& params)
    : urls_(std::move(urls)),
      params_(params),
      clocks_(urls_.size(), params),
      fresh_connection_(urls_.size(), false),
      current_(answered) {
  // Precondition: answered indexes the list, so the list is not empty.
  assert(answered < urls_.size());
  // Only entries the two lists share are applied, so a shorter mask leaves the remaining URLs
  // usable.
  for (std::size_t url = 0; url < failed_for_good.size() && url < urls_.size(); ++url) {
    if (failed_for_good[url]) clocks_.failed_for_good(url);
  }
}

DownloadUrls::DownloadUrls(std::string url, const AudioFetchParams& params)
    : DownloadUrls(std::vector<std::string>{std::move(url)}, 0, {}, params) {}

std::optional<DownloadUrls::Choice> DownloadUrls::choose(Clock::time_point now, Listening listening) {
  std::optional<std::size_t> chosen;
  // A second round runs only when the first found no URL and renew_allowances renewed at least
  // one.
  for (int round = 0; round < 2 && !chosen; ++round) {
    std::optional<Clock::time_point> soonest;
    for (std::size_t step = 0; step < urls_.size(); ++step) {
      const std::size_t url = (current_ + step) % urls_.size();
      const std::optional<Clock::time_point> at = clocks_.next_ask(url, now, listening);
      if (!at) continue;
      // The first URL in scan order that may be asked now wins. Failing that, the earliest
      // back-off end wins, with ties going to the URL met first from current_. Example: URL 0 is
      // due at 100 ms, URL 1 at 200 ms, and now is 50 ms, so URL 0 is returned before its wait
      // ends.
      if (*at <= now) {
        chosen = url;
        break;
      }
      if (!soonest || *at < *soonest) {
        soonest = *at;
        chosen = url;
      }
    }
    if (!chosen && !renew_allowances()) return std::nullopt;
  }
  if (!chosen) return std::nullopt;
  const std::size_t url = *chosen;
  // Nobody asked it for a while after its back-off: a new run.
  if (clocks_.failures(url) > 0 && now - clocks_.back_off_ends(url, listening) > params_.maximum_retry_delay) {
    clocks_.start_over(url);
  }
  (void)clocks_.asked(url, now);
  current_ = url;
  // The flag covers one request only, so it is cleared once read.
  const bool fresh_connection = fresh_connection_[url];
  fresh_connection_[url] = false;
  return Choice{url, fresh_connection};
}

std::optional<DownloadUrls::Clock::time_point> DownloadUrls::next_ask(Clock::time_point now, Listening listening) {
  for (int round = 0; round < 2; ++round) {
    std::optional<Clock::time_point> next;
    for (std::size_t url = 0; url < urls_.size(); ++url) {
      const std::optional<Clock::time_point> at = clocks_.next_ask(url, now, listening);
      if (at && (!next || *at < *next)) next = at;
    }
    // Takes the earliest next ask over all URLs, with no rotation from current_.
    if (next || !renew_allowances()) return next;
  }
  return std::nullopt;
}

void DownloadUrls::brought_bytes(std::size_t url) {
  // Ends the run, so the next failure backs off from the first step again.
  clocks_.start_over(url);
  // Its connection answered: nothing says it is dead.
  fresh_connection_[url] = false;
}

void DownloadUrls::failed(std::size_t url, Clock::time_point now, UrlFailureKind failure,
                          std::optional<RateLimitAnswer> rate_limit) {
  // A lasting failure only marks the URL; it gets no back-off and its connection flag is left
  // unchanged.
  if (failure == UrlFailureKind::kForGood) {
    clocks_.failed_for_good(url);
    return;
  }
  clocks_.failed_for_now(url, now, rate_limit);
  if (failure == UrlFailureKind::kBroken) fresh_connection_[url] = true;
}

bool DownloadUrls::renew_allowances() {
  bool any = false;
  for (std::size_t url = 0; url < urls_.size(); ++url) {
    // URLs that failed for good stay out, so the result is false only when every URL did.
    if (clocks_.failed_for_good_already(url)) continue;
    clocks_.renew_allowance(url);
    any = true;
  }
  return any;
}

}  // namespace qs
