// A range request's vocabulary: the request that the fetch task hands to a
// range's receive (range_request.h) and that the receive's tries ask with
// (range_tries.h), and the events both report back to the task. It stands
// below both, as the receive awaits its tries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/unbounded_channel.h"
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

}  // namespace qs
