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
// FetchTask as DownloadEvents (range_request_messages.h), in the order
// FirstByteTime, Data (a piece of the body as it comes, each in turn),
// Throughput, and RequestEnded once it is no longer under way, so the
// prefetch asks on at once. A read-ahead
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

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "playback/fetch/range_request_messages.h"
#include "playback/fetch/streamed_file_shared.h"
#include "session/http/http_client.h"

namespace qs {

// Prepares the GET of `length` bytes from `offset`, on a connection of its own
// with `fresh_connection`; nothing is sent before the pending response is
// awaited. Errors: those of HttpClient::request (a bad URL, the client's rate
// limit).
Result<PendingResponse> request_range(HttpClient& client, const std::string& url, std::uint64_t offset,
                                      std::uint64_t length, bool fresh_connection = false);

// Receives one request (see above). Its outcome is only logged: "Streamer
// error requesting range {} +{}: {}". A 206 for another range than asked is
// refused, and a body is never taken past `length` (more is DataLoss).
asio::awaitable<Result<void>> receive_range(std::shared_ptr<StreamedFileShared> shared, DownloadEventSender events,
                                            RangeRequest request);

}  // namespace qs
