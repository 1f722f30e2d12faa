// The first range of a streamed audio file (bytes 0-65535), asked of its CDN
// URLs until one answers.
//
//   Result<FirstRange> first = co_await request_first_range(client, urls, params, measured, stop);
//   ... first->url answered first->response (any status but a 5xx or a 429),
//   first->first_byte_time after its request went out ...
//
// Each URL keeps a clock of its own (cdn_url_clocks.h): an allowance of
// `first_response_timeout` from its first request, its own back-off after
// each failure for now (a 5xx or a 429, a transport failure that passes with
// time: transport_failure.h, such as a connection refused, reset or closed at
// any stage or a name that does not resolve; no answer in time), and no more
// tries after a failure that would come again (a certificate that does not
// verify, ...). The open asks the first URL; when a try fails, the next URL
// that may be asked goes out at once, in list order and round again.
//
// A try still without an answer after the hedge limit (`hedge_delay`, or
// three times the CDN's `measured` time to first byte when longer) counts as
// silent, a failure for its URL's back-off, and the next try goes out beside
// it: the next URL that may be asked, or the same one again when no other may,
// on a connection of its own. The silent try may still answer: the first
// usable answer wins, and every other try is dropped at once. So a URL that
// does not answer costs about the hedge limit, while a slow one still serves.
// Tries stay few: a new one goes out only while no try in flight is within
// its hedge limit, a URL has at most two in flight, no URL is asked faster
// than its back-off, and every try's wait ends at its URL's allowance. A URL
// not asked within the first one's allowance is not asked at all, so the
// open ends within two allowances however long the list.
//
// For example, with the defaults, URL 1 refusing for 1.5 s and URL 2 silent:
// URL 1 at 0 (503), URL 2 at once; at 1 s URL 2 is silent and URL 1 is asked
// again (503); URL 2 again at 1.1 s on a fresh connection; at 2.1 s that one
// is silent too, and URL 1, asked again, answers.
//
// Errors: a request that cannot be built, at once; Unavailable "{n} URLs
// failed, none left to try" once no try waits and no URL may be asked again;
// Cancelled "the open was stopped" once `stop` is requested, which also ends
// the waits and drops every try at once. Every failure of a try is logged
// "Fetching {} failed with error {}, trying next", at warn the first time its
// URL fails, at debug after that: a refusal, a dropped connection, a wait
// that reached the allowance. A silence past the hedge limit is not logged,
// as the try may still answer, nor is a try dropped because another answered.
// Log target "brackmoor_audio::fetch".
//
// Threading: runs on a strand of its own made from the caller's executor,
// where the tries' answers and a stop's wake-up meet it.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "playback/fetch/fetch_params.h"
#include "session/http/http_client.h"

namespace qs {

struct FirstRange {
  std::string url;        // the URL that answered
  HttpResponse response;  // its answer, whatever its status but a 5xx or a 429
  std::chrono::nanoseconds first_byte_time{0};  // from the winning try's send to its head
  // The list asked, which the download keeps: `url` is its entry `index`;
  // per URL, whether it failed for good.
  std::vector<std::string> urls;
  std::size_t index = 0;
  std::vector<bool> failed_for_good;
};

asio::awaitable<Result<FirstRange>> request_first_range(HttpClient& client, std::vector<std::string> urls,
                                                        AudioFetchParams params,
                                                        std::optional<std::chrono::nanoseconds> measured,
                                                        std::stop_token stop);

// Whether a URL whose request failed with `failure` (no answer came) may
// answer a later round.
bool url_may_answer_later(const Error& failure);

// Why an open ended without a file: the load it served no longer wants it.
Error open_stopped_error();

}  // namespace qs
