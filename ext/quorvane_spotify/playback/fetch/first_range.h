// The first range of a streamed audio file (bytes 0-65535), asked of its CDN
// URLs in turn until one answers.
//
//   Result<FirstRange> first = co_await request_first_range(client, urls, params, stop);
//   ... first->url answered first->response (any status but a 5xx or a 429) ...
//
// Each URL is asked once, in list order, and the next is tried at once when
// one fails for now: a 5xx or a 429, a transport failure that passes with time
// (transport_failure.h: a connection refused, reset or closed, its name not
// resolving, ...), or no answer within its limit. A URL that fails otherwise
// (its certificate does not verify, ...) is not asked again. When every URL has
// failed and some only for now, those are asked again, round after round,
// after the download's back-off (RequestFailures; a 429 waits at least the
// rate-limit floor, or what the service asks). Each URL has
// `first_response_timeout` from its first request: a request waits at most
// until then, and a URL is not asked after it. Every failure is logged
// "Fetching {} failed with error {}, trying next", at warn the first time a
// URL fails, at debug after that.
//
// Errors: a request that cannot be built, at once; Unavailable "{n} URLs
// failed, none left to try" once no URL may be asked again; Cancelled "the
// open was stopped" once `stop` is requested, which also ends the waits at
// once. Log target "brackmoor_audio::fetch".
//
// Threading: runs on a strand of its own made from the caller's executor.
#pragma once

#include <asio/awaitable.hpp>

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
};

asio::awaitable<Result<FirstRange>> request_first_range(HttpClient& client, std::vector<std::string> urls,
                                                        AudioFetchParams params, std::stop_token stop);

// Whether a URL whose request failed with `failure` (no answer came) may
// answer a later round.
bool url_may_answer_later(const Error& failure);

// Why an open ended without a file: the load it served no longer wants it.
Error open_stopped_error();

}  // namespace qs
