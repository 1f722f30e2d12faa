// The first range of a streamed audio file (bytes 0-65535), asked of its CDN
// URLs until one answers.
//
//   Result<FirstRange> first = co_await request_first_range(client, urls, params, measured, stop);
//   ... first->urls.front() answered first->response (any status but a 5xx or
//   a 429), first->first_byte_time after its request went out; the download
//   goes on from first->link_times ...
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
// A try not ready to send its request within its set-up limit, or that has had
// no head within its head limit since it was, counts as silent, a failure
// for its URL's back-off, and the next try goes out beside it: the next URL
// that may be asked, or the same one again when no other may, on a connection
// of its own. The silent try may still answer: the first 206 wins, and every
// other try is dropped at once. The limits learn from the link as the open goes
// on, as the download's do (link_times.h), at least `hedge_delay`: the CDN's
// `measured` time to first byte stands for the link's until the open has
// samples of its own. Every head, a refusal's too, is a sample, and a new
// connection's set-up is one of its own, so the set-up of a try on a connection
// of its own is not taken for silence; a silence at a limit at least doubles
// the next limit of its kind, up to the transport's ceiling (10 s) within the
// URL's allowance. So a URL
// that does not answer costs about its first limit, a path that loses a request
// or two is asked again within seconds, and a slow link is waited for, asked
// few times meanwhile. What the open learnt goes on to the download. Tries stay
// few: a new one goes out only while no try in flight is within its limits, no
// URL is asked faster than its back-off, and every try's wait ends at its URL's
// allowance. A URL keeps at most two tries in flight, its oldest, which a slow
// link answers first, and its newest: a newer one lets go of the one between. A
// URL not asked within the first one's allowance is not asked at all, so the
// open ends within two allowances however long the list.
//
// A final answer (a status that is neither 206 nor a 5xx or a 429) fails its
// URL for good and ends the open only once no other try waits: no new try
// goes out meanwhile, and a 206 of one that waited still wins.
//
// For example, with the defaults, the only URL losing its requests for 2 s:
// asked at 0, silent at 1 s; again at 1.1 s on a fresh connection, silent at
// 3.1 s; again at 3.3 s, letting go of the try of 1.1 s, and answered.
//
// Errors: a request that cannot be built, at once; Unavailable "{n} URLs
// failed, none left to try" once no try waits and no URL may be asked again;
// Cancelled "the open was stopped" once `stop` is requested, which also ends
// the waits and drops every try at once. Every failure of a try is logged
// "Fetching {} failed with error {}, trying next", at warn the first time its
// URL fails, at debug after that: a refusal, a dropped connection, a wait
// that reached the allowance. A silence past a try's limit is not logged,
// as the try may still answer, nor is a try dropped because another answered
// or let go for a newer one of its URL.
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
#include "playback/fetch/link_times.h"
#include "session/http/http_client.h"

namespace qs {

struct FirstRange {
  HttpResponse response;  // the answer, whatever its status but a 5xx or a 429
  std::chrono::nanoseconds first_byte_time{0};  // from its try's send to its head
  // The list in the order the download fails over: the URL that answered,
  // then those the open found nothing wrong with, then those that failed or
  // fell silent in it; per URL, whether it failed for good.
  std::vector<std::string> urls;
  std::vector<bool> failed_for_good;
  // What the open's heads, the answer's included, and silences said of the link.
  LinkTimes link_times;
};

asio::awaitable<Result<FirstRange>> request_first_range(HttpClient& client, std::vector<std::string> urls,
                                                        AudioFetchParams params,
                                                        std::optional<std::chrono::nanoseconds> measured,
                                                        std::stop_token stop);

// Why an open ended without a file: the load it served no longer wants it.
Error open_stopped_error();

}  // namespace qs
