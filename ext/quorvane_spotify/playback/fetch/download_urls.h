// The CDN URLs of one streamed file as its download asks them: the list that
// the open resolved, each URL on a clock of its own (cdn_url_clocks.h), so one
// URL's failures, silences and rate limits never hold up another.
//
//   DownloadUrls urls(std::move(list), answered_the_open, failed_for_good_in_the_open, params);
//   std::optional<DownloadUrls::Choice> choice = urls.choose(now, listening);  // as a request goes out
//   ... it brought bytes:                urls.brought_bytes(choice->url);
//   ... it failed:                       urls.failed(choice->url, now, UrlFailureKind::kBroken);
//   std::optional<Clock::time_point> next = urls.next_ask(now, listening);  // when a retry may go
//
// A request asks the URL that served last; once that one fails for now or
// falls silent, the next URL of the list that may be asked, in list order and
// round again, or, when none may be asked yet, the one whose back-off ends
// first (the open puts those that failed or fell silent in it last). A URL
// that failed for good is not asked again. A URL's allowance runs from the
// first request of its run of failures: one that has failed for that long is
// passed over while another may be asked, and once every URL's
// allowance has run out they all start a new one, so nothing gives a working
// URL up. A run ends when the URL brings bytes, or when it is asked again well
// after its back-off ended (nobody asked meanwhile). Each back-off is the
// one for whether anyone listens (cdn_url_clocks.h): long while nobody does,
// and the moment someone does, the short one from the same failures, so a
// URL that failed long before is asked at once, in a new run. After a failure that may
// have left its connection dead, the URL's next request goes on a connection
// of its own. The file's data is the same from every URL of the list.
//
// Time is passed in. Threading: a plain value; a file's is guarded by its
// status lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "playback/fetch/cdn_url_clocks.h"
#include "playback/fetch/fetch_params.h"
#include "playback/fetch/request_failures.h"

namespace qs {

// How a request of a URL failed.
enum class UrlFailureKind {
  // Refused, or answered wrongly, on a connection that works: a status
  // other than 206, a body shorter or longer than asked.
  kRefused,
  // No answer, a transfer broken or silent: the connection may be dead.
  kBroken,
  // A failure that would come again (a certificate that does not verify...).
  kForGood,
};

// How the URL of a request that got no answer failed: a transport failure
// that passes with time may have left the connection dead, one that would
// come again lasts, anything else (the request's own stop...) is a refusal.
UrlFailureKind url_failure_of(const Error& error);

class DownloadUrls {
 public:
  using Clock = std::chrono::steady_clock;

  // `answered` answered the open; the URLs marked in `failed_for_good` (if
  // any) failed for good there.
  DownloadUrls(std::vector<std::string> urls, std::size_t answered, const std::vector<bool>& failed_for_good,
               const AudioFetchParams& params);
  // A list of one URL.
  DownloadUrls(std::string url, const AudioFetchParams& params);

  std::size_t size() const { return urls_.size(); }
  const std::string& url(std::size_t index) const { return urls_[index]; }
  // The URL that served last, or was chosen last.
  std::size_t current() const { return current_; }

  struct Choice {
    std::size_t url = 0;
    bool fresh_connection = false;
  };
  // The URL that a request going out at `now` asks (see above); nothing once
  // every URL failed for good.
  std::optional<Choice> choose(Clock::time_point now, Listening listening);
  // When a URL may be asked next, `now` at the earliest; nothing once every
  // URL failed for good.
  std::optional<Clock::time_point> next_ask(Clock::time_point now, Listening listening);

  void brought_bytes(std::size_t url);
  // A request of `url` failed at `now` (answered 429 when `rate_limit` is set).
  void failed(std::size_t url, Clock::time_point now, UrlFailureKind failure,
              std::optional<RateLimitAnswer> rate_limit = std::nullopt);
  // Failures in the current run of `url`.
  std::uint32_t failures(std::size_t url) const { return clocks_.failures(url); }

 private:
  // Whether every URL that did not fail for good got a new allowance; false
  // when none is left.
  bool renew_allowances();

  std::vector<std::string> urls_;
  AudioFetchParams params_;
  CdnUrlClocks clocks_;
  std::vector<bool> fresh_connection_;  // per URL: its next request on a connection of its own
  std::size_t current_ = 0;
};

}  // namespace qs
