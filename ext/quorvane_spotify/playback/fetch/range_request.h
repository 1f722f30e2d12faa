// One byte range of a streamed audio file, fetched from its CDN URL by a GET
// with a Range header and received by a task of its own.
//
//   GET <cdn url>
//   range: bytes=1000-66535          first and last byte, both included
//   -> 206 Partial Content
//      Content-Range: bytes 1000-66535/5000000
//
// `receive_range` lets the request go at once, or a read-ahead once the
// file's read-ahead slot is free (fetch_task.h), of the URL of the file's
// list that it should ask then (download_urls.h), and reports to the file's
// FetchTask as DownloadEvents, in the order FirstByteTime, Data (a piece of
// the body as it comes, each in turn), Throughput, and RequestEnded once it
// is no longer under way, so the prefetch asks on at once. A read-ahead
// that no longer serves the reader (it jumped elsewhere) stops: what came is
// kept, the rest given up, its URL not counted as failing. A throughput sample comes
// only from a body of at least the least request size: the first piece of a
// shorter one may have come in one burst, far faster than the link.
// A body that breaks part-way has handed on what came before the break. What did
// not arrive leaves `requested`, so it is asked for again, but for the rest
// of a range that the reader reads next (in stream mode, the rest holds the
// first byte past the read position that has not come): that keeps the slot
// and its place, and is asked again after the back-off, before any other.
//
// A try that falls silent has another sent beside it, and the first head
// wins (range_tries.h): a slow link still serves while a dead path costs
// about a limit. A body that brings no byte for the body silence (3 s), or
// fewer than the body floor's bytes within one, is dropped as a broken one,
// its connection out of the pool; a trickle's bytes are no news for a
// waiting reader's limit. A failed request keeps the slot for its URL's
// back-off, or until the next URL may be asked. A request of a stopped
// download gives its range up without going out; a stop drops its transfers
// and ends its waits at once.
// Log target "brackmoor_audio::fetch::receive".
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/unbounded_channel.h"
#include "playback/fetch/request_failures.h"
#include "playback/fetch/streamed_file_shared.h"
#include "session/http/http_client.h"

namespace qs {

struct DownloadEvent {
  // Bytes per second measured over one request.
  struct Throughput {
    std::uint64_t bytes_per_second = 0;
  };
  // From letting one request go to its response head.
  struct FirstByteTime {
    std::chrono::nanoseconds elapsed{0};
  };
  // A piece of a response body as it came, from `offset` on.
  struct Data {
    std::uint64_t offset = 0;
    std::string bytes;
    // It came in a stretch slower than the body floor: no news for a
    // waiting reader's limit.
    bool trickled = false;
  };

  // A request is no longer under way, and let go of the read-ahead slot if
  // it held it: news for the prefetch, which may now ask for more.
  struct RequestEnded {};

  std::variant<Throughput, FirstByteTime, Data, RequestEnded> value;
};

using DownloadEventSender = UnboundedChannel<DownloadEvent>::Sender;

struct RangeRequest {
  // Sends the request when first awaited; absent when it has gone already.
  std::optional<PendingResponse> pending;
  // The URL of the file's list that `pending` asks, and how to prepare a
  // request of the file anew: for another URL of the list, on a connection of
  // its own, or for the rest of the range after a failure; without it the
  // request goes as prepared, and alone.
  std::size_t url = 0;
  std::function<Result<PendingResponse>(const std::string& url, std::uint64_t offset, std::uint64_t length,
                                        bool fresh_connection)>
      prepare_again;
  // The response already received; only a file's first request has one.
  std::optional<HttpResponse> first_response;
  // How long that response took from its send to its head, as the open
  // measured it: the file's first time-to-first-byte sample.
  std::optional<std::chrono::nanoseconds> first_byte_time;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Who asked it: a read-ahead waits for the read-ahead slot, and stops on
  // `stop` once the reader jumps away from it (StreamedFileShared). A stop
  // of the download stops any request.
  StreamedFileShared::AskedBy asked_by = StreamedFileShared::AskedBy::kLoad;
  std::stop_source stop;
};

// Prepares the GET of `length` bytes from `offset`, on a connection of its own
// with `fresh_connection`; nothing is sent before the pending response is
// awaited. Errors: those of HttpClient::request (a bad URL, the client's rate
// limit).
Result<PendingResponse> request_range(HttpClient& client, const std::string& url, std::uint64_t offset,
                                      std::uint64_t length, bool fresh_connection = false);

// What an answer says of a rate limit: for a 429, the wait its headers ask
// for, if any; nothing for any other status.
std::optional<RateLimitAnswer> rate_limit_answer(const HttpResponseHead& head);

// Receives one request (see above). Its outcome is only logged: "Streamer
// error requesting range {} +{}: {}". A 206 for another range than asked is
// refused, and a body is never taken past `length` (more is DataLoss).
asio::awaitable<Result<void>> receive_range(std::shared_ptr<StreamedFileShared> shared, DownloadEventSender events,
                                            RangeRequest request);

}  // namespace qs
