// The tries of one range request until a response head comes: the request
// as prepared, and more beside it while it goes without its head. The first
// head wins.
//
//   RangeHead head = co_await ask_for_head(shared, events, request);
//   if (head.response) ... read its body; else head.failure says why ...
//
// A try is silent once it has not been ready to send its request within its
// set-up limit, or has had no head within its head limit since it was: the
// file's limits learnt from the link (link_times.h). While a reader waits,
// its limit governs every try in flight, and while a reader plays the file,
// the time its audio runs out does (StreamedFileShared::reader_deadline): a
// try sent before the reader's last-try point (that time less the lead a new
// connection's answer needs) is silent by that point at the latest, set-up
// and head together from its send. A reader that starts waiting wakes the
// asking, so a try sent while none waited is held to the new limit too. A silent try counts as a failure for
// its URL's back-off and is a censored sample of its kind.
//
// Another try goes out beside the others, on a connection of its own, once
// every try in flight is silent, and in any case once the newest has gone
// the spacing without its head: the back-off's cap (2 s), or twice a new
// connection's answer time on a link slower than that; never before its URL's
// back-off ends. So however long a try's own limit has grown, a server that
// fell silent is asked again at least once a spacing, and one that serves
// again is heard within about a spacing. At the reader's last-try point one
// more try goes out whatever the back-off, unless one went out since. At most
// two tries are in flight: the oldest, whose connection was ready and which a
// slow link answers first, stays, and a third lets the one between go. A try
// let go for silence takes its connection out of the pool, as its path may be
// dead; one dropped because another answered first, or to make room, only
// stops. A request that cannot be prepared anew lets its silent try go at
// once.
//
// Every head is a sample of the link, and a DownloadEvent::FirstByteTime of
// the time from its try's send. An answer other than 206, or a transport
// failure, is its try's failure: counted for its URL at once while another
// try still waits, else handed back uncounted; a stop ends the asking with
// Cancelled and drops every try.
//
// Threading: runs on the receive's executor, a strand or a context of one
// thread, where the tries' answers, a reader's wait and a stop's wake-up
// meet it.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>

#include "base/error.h"
#include "playback/fetch/download_urls.h"
#include "playback/fetch/range_request_messages.h"
#include "playback/fetch/request_failures.h"
#include "playback/fetch/streamed_file_shared.h"
#include "session/http/http_client.h"

namespace qs {

// What asking for a range's head gave.
struct [[nodiscard]] RangeHead {
  // The answer that won: a 206, whichever try brought it.
  std::optional<HttpResponse> response;
  // Without one: why the last try failed, and how its URL failed when that
  // is not counted yet (a 429's rate limit too).
  Result<void> failure;
  std::optional<UrlFailureKind> uncounted;
  std::optional<RateLimitAnswer> rate_limit;
  // The URL and the send of the try that answered, or failed last.
  std::size_t url = 0;
  std::chrono::steady_clock::time_point sent;
  bool events_gone = false;  // a send failed: the fetch task has ended
};

// `request` must hold its pending response; it is taken. `stop`, the
// request's, ends the asking and drops every try.
asio::awaitable<RangeHead> ask_for_head(StreamedFileShared& shared, DownloadEventSender& events,
                                        RangeRequest& request, const std::stop_token& stop);

}  // namespace qs
