#include "playback/fetch/range_request.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/logging.h"
#include "base/no_throw_awaitable.h"
#include "playback/fetch/body_blocks.h"
#include "playback/fetch/content_range.h"
#include "playback/fetch/log_targets.h"

namespace qs {
namespace {

using Clock = std::chrono::steady_clock;

Error body_length_error(std::uint64_t received) {
  return Error(ErrorKind::kDataLoss, fmt::format("did not expect body to contain {} bytes", received));
}

// What one exchange with the server gave.
struct Exchange {
  Result<void> outcome;
  std::uint64_t received = 0;
  bool measure_throughput = true;
  bool events_gone = false;  // a send failed: the fetch task has ended
  // Set for a 429 answer.
  std::optional<RateLimitAnswer> rate_limit;
};

// The body of a 206 answer, at most `length` bytes; a longer one is DataLoss
// after the first `length` bytes. A transfer that breaks keeps what came
// before the break: those bytes are handed on, and only the rest is asked for
// again.
struct Body {
  std::string bytes;
  std::optional<std::uint64_t> overlong;  // bytes seen in all, when more than asked
  std::optional<Error> broken;            // why the transfer ended early
};

// Fills `block` (kept from an earlier body, or new) with the body; `length`
// is our own request's, so the block is sized once.
// Every piece off the wire is news for a waiting reader.
asio::awaitable<Body> read_body(StreamedFileShared& shared, HttpBody& body, std::uint64_t length,
                                std::string block) {
  Body result;
  result.bytes = std::move(block);
  result.bytes.reserve(static_cast<std::size_t>(length));
  for (;;) {
    Result<std::size_t> count = co_await body.read_into(result.bytes);
    if (!count) {
      result.broken.emplace(std::move(count).error());
      co_return result;
    }
    if (*count == 0) co_return result;
    shared.note_bytes_received();
    if (result.bytes.size() > length) {
      result.overlong = result.bytes.size();
      result.bytes.resize(static_cast<std::size_t>(length));
      co_return result;
    }
  }
}

asio::awaitable<Exchange> exchange(StreamedFileShared& shared, DownloadEventSender& events, RangeRequest& request,
                                   Clock::time_point request_time) {
  Exchange result;
  std::optional<std::chrono::nanoseconds> first_byte_time;
  std::optional<HttpResponse> response;
  if (request.first_response) {
    // Its request went out before this task began: only the open's own
    // timing of its head counts, and its body came with no one timing it.
    response = std::move(request.first_response);
    first_byte_time = request.first_byte_time;
    result.measure_throughput = false;
  } else if (request.pending) {
    Result<HttpResponse> answer = co_await request.pending->response();
    if (!answer) {
      result.outcome = fail(std::move(answer).error());
      co_return result;
    }
    response = std::move(*answer);
    first_byte_time = Clock::now() - request_time;
  } else {
    result.outcome = fail(audio_fetch_error(AudioFetchError::kNoData));
    co_return result;
  }

  if (first_byte_time && *first_byte_time >= std::chrono::milliseconds(1)) {
    if (!events.send(DownloadEvent{DownloadEvent::FirstByteTime{*first_byte_time}})) {
      result.events_gone = true;
      co_return result;
    }
  }

  const std::uint16_t status = response->head.status;
  if (status == 206) {
    if (Result<ContentRange> range = check_partial_content(response->head, request.offset); !range) {
      result.outcome = fail(std::move(range).error());
      co_return result;
    }
    std::string block = BodyBlocks::shared().take(static_cast<std::size_t>(request.length));
    Body body = co_await read_body(shared, response->body, request.length, std::move(block));
    result.received = body.bytes.size();
    if (!body.broken || result.received > 0) {
      if (!events.send(DownloadEvent{DownloadEvent::Data{request.offset, std::move(body.bytes)}})) {
        result.events_gone = true;
        co_return result;
      }
    } else {
      BodyBlocks::shared().give_back(std::move(body.bytes));
    }
    if (body.broken) {
      result.outcome = fail(std::move(*body.broken));
    } else if (body.overlong) {
      result.outcome = fail(body_length_error(*body.overlong));
    } else if (result.received != request.length) {
      result.outcome = fail(body_length_error(result.received));
    }
    co_return result;
  }

  result.rate_limit = rate_limit_answer(response->head);
  result.outcome = fail(audio_fetch_status_error(status));
  co_return result;
}

// Counts the exchange in the file's run of failures; gives the wait before
// its bytes may be asked for again, when it failed.
std::optional<std::chrono::nanoseconds> count_outcome(StreamedFileShared& shared, const Exchange& result,
                                                      Clock::time_point request_time, Clock::time_point now) {
  quorvane::MutexLock lock(shared.status_mutex);
  RequestFailures& failures = shared.request_failures;
  if (result.received > 0) failures.record_progress();
  if (result.outcome) return std::nullopt;
  std::chrono::nanoseconds wait = failures.record_failure(request_time, now, shared.params, result.rate_limit);
  // One more try before a waiting reader's limit, so an outage that ends
  // after the back-off's last try but before that limit is ridden out. The
  // wait after a 429 is kept: at least the client's floor, or the service's
  // own when it asks for one.
  if (const std::optional<Clock::time_point> deadline = shared.waiting_deadline(); deadline && !result.rate_limit) {
    const std::chrono::milliseconds first_byte_time(shared.ping_time_ms());
    wait = wait_for_last_try(wait, now, *deadline, first_byte_time, shared.params);
  }
  return wait;
}

}  // namespace

Result<PendingResponse> request_range(HttpClient& client, const std::string& url, std::uint64_t offset,
                                      std::uint64_t length, bool fresh_connection) {
  HttpRequest request;
  request.method = "GET";
  request.uri = url;
  request.fresh_connection = fresh_connection;
  // The last byte wraps below `offset` for a length of 0, as the header allows no empty range.
  request.headers.emplace_back("range", fmt::format("bytes={}-{}", offset, offset + length - 1));
  return client.request(std::move(request));
}

std::optional<RateLimitAnswer> rate_limit_answer(const HttpResponseHead& head) {
  if (head.status != 429) return std::nullopt;
  return RateLimitAnswer{HttpClient::rate_limit_delay(head.headers)};
}

asio::awaitable<Result<void>> receive_range(std::shared_ptr<StreamedFileShared> shared, DownloadEventSender events,
                                            RangeRequest request) {
  QS_CO_TRY_ASSIGN(std::optional<AsyncSemaphore::Permit> slot, co_await shared->download_slots.acquire());
  {
    // A stopped download sends nothing more; its range is given up.
    quorvane::MutexLock lock(shared->status_mutex);
    if (shared->stopped()) {
      shared->download_status.requested.subtract_range(ByteRange{request.offset, request.length});
      shared->notify_changed();
      co_return fail(download_stopped_error());
    }
  }
  const Clock::time_point request_time = Clock::now();

  Exchange result = co_await exchange(*shared, events, request, request_time);
  // The response and its connection go now.
  request.first_response.reset();
  request.pending.reset();
  if (result.events_gone) co_return fail(channel_closed_error());

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - request_time);
  if (result.measure_throughput && result.received > 0 && elapsed.count() >= 1) {
    const std::uint64_t rate = result.received * 1000 / static_cast<std::uint64_t>(elapsed.count());
    QS_CO_TRY_VOID(events.send(DownloadEvent{DownloadEvent::Throughput{rate}}));
  }
  if (const std::optional<std::chrono::nanoseconds> wait = count_outcome(*shared, result, request_time, Clock::now())) {
    if (result.rate_limit && result.rate_limit->demanded) {
      QS_LOG_WARN(kFetchReceiveLogTarget, "Rate limiting, retrying in {} seconds...",
                  std::chrono::duration_cast<std::chrono::seconds>(*wait).count());
    }
    // The slot stays taken: no other request of this file reaches the server
    // meanwhile, and a reader keeps waiting for bytes still requested.
    asio::steady_timer timer(co_await asio::this_coro::executor, *wait);
    co_await timer.async_wait(kNoThrowAwaitable);
  }
  if (result.received < request.length) {
    quorvane::MutexLock lock(shared->status_mutex);
    shared->download_status.requested.subtract_range(
        ByteRange{request.offset + result.received, request.length - result.received});
    shared->notify_changed();
  }
  slot.reset();
  if (!result.outcome) {
    QS_LOG_ERROR(kFetchReceiveLogTarget, "Streamer error requesting range {} +{}: {}", request.offset, request.length,
                 result.outcome.error().diagnostic());
  }
  co_return std::move(result.outcome);
}

}  // namespace qs
