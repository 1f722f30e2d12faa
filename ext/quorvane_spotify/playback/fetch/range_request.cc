#include "playback/fetch/range_request.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <stop_token>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/logging.h"
#include "base/no_throw_awaitable.h"
#include "playback/fetch/body_blocks.h"
#include "playback/fetch/cdn_url_clocks.h"
#include "playback/fetch/content_range.h"
#include "playback/fetch/log_targets.h"
#include "playback/fetch/stoppable_timer.h"
#include "session/http/transport_failure.h"

namespace qs {
namespace {

using Clock = std::chrono::steady_clock;

Error body_length_error(std::uint64_t received) {
  return Error(ErrorKind::kDataLoss, fmt::format("did not expect body to contain {} bytes", received));
}

// A request that fell silent past its limit.
Error silence_error() { return audio_fetch_error(AudioFetchError::kWaitTimeout); }

Error no_url_left_error() { return Error(ErrorKind::kUnavailable, "every URL of the file failed for good"); }

// How a URL failed that gave no usable answer: a transport failure that
// passes with time may have left the connection dead.
UrlFailureKind url_failure_of(const Error& error) {
  switch (sort_transport_failure(error)) {
    case TransportFailure::kLasts: return UrlFailureKind::kForGood;
    case TransportFailure::kPassesWithTime: return UrlFailureKind::kBroken;
    case TransportFailure::kNone: break;
  }
  return UrlFailureKind::kRefused;
}

// The operation's result, or nothing once `limit` passed without it; the
// operation is then cancelled, which drops its transfer. Both sides complete
// on the caller's executor, a strand or a context of one thread, where asio's
// cancellation meets them.
template <typename T>
asio::awaitable<std::optional<T>> within(std::chrono::nanoseconds limit, asio::awaitable<T> operation) {
  using namespace asio::experimental::awaitable_operators;
  // In an optional: asio's spawn wants a default value.
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto first = co_await (wrapped(std::move(operation)) || timer.async_wait(kNoThrowAwaitable));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

// What one exchange with the server gave.
struct Exchange {
  Result<void> outcome;
  std::uint64_t received = 0;
  bool measure_throughput = true;
  bool events_gone = false;  // a send failed: the fetch task has ended
  bool stopped = false;      // the download stopped meanwhile: nothing to count
  // How the request's URL failed, when it did.
  std::optional<UrlFailureKind> failure;
  // Set for a 429 answer.
  std::optional<RateLimitAnswer> rate_limit;
};

// The body of a 206 answer, at most `length` bytes; a longer one is DataLoss
// after the first `length` bytes. A transfer that breaks, or falls silent,
// keeps what came before: those bytes are handed on, and only the rest is
// asked for again.
struct Body {
  std::string bytes;
  std::optional<std::uint64_t> overlong;  // bytes seen in all, when more than asked
  std::optional<Error> broken;            // why the transfer ended early
  bool silent = false;                    // no byte came within the body silence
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
    auto reading = within(shared.params.body_silence, body.read_into(result.bytes));
    std::optional<Result<std::size_t>> count = co_await std::move(reading);
    if (!count) {
      result.broken.emplace(silence_error());
      result.silent = true;
      co_return result;
    }
    if (!*count) {
      result.broken.emplace(std::move(*count).error());
      co_return result;
    }
    if (**count == 0) co_return result;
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
    // A slow link answers within three of its times to first byte.
    const std::chrono::nanoseconds limit = silence_limit(shared.params.head_silence, shared.ping_time());
    auto asking = within(limit, request.pending->response());
    std::optional<Result<HttpResponse>> answer = co_await std::move(asking);
    if (!answer) {
      result.failure = UrlFailureKind::kBroken;
      result.outcome = fail(silence_error());
      co_return result;
    }
    if (!*answer) {
      result.failure = url_failure_of(answer->error());
      result.outcome = fail(std::move(*answer).error());
      co_return result;
    }
    response = std::move(**answer);
    first_byte_time = Clock::now() - request_time;
  } else {
    result.failure = UrlFailureKind::kRefused;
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
      result.failure = UrlFailureKind::kRefused;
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
      result.failure = body.silent ? UrlFailureKind::kBroken : url_failure_of(*body.broken);
      result.outcome = fail(std::move(*body.broken));
    } else if (body.overlong) {
      result.failure = UrlFailureKind::kRefused;
      result.outcome = fail(body_length_error(*body.overlong));
    } else if (result.received != request.length) {
      result.failure = UrlFailureKind::kRefused;
      result.outcome = fail(body_length_error(result.received));
    }
    co_return result;
  }

  result.failure = UrlFailureKind::kRefused;
  result.rate_limit = rate_limit_answer(response->head);
  result.outcome = fail(audio_fetch_status_error(status));
  co_return result;
}

// Counts the exchange for its URL; gives the wait before its bytes may be
// asked for again, when it failed: until a URL of the file may be asked (the
// next one at once, or this one after its back-off).
std::optional<std::chrono::nanoseconds> count_outcome(StreamedFileShared& shared, std::size_t url,
                                                      const Exchange& result, Clock::time_point sent,
                                                      Clock::time_point now) {
  quorvane::MutexLock lock(shared.status_mutex);
  DownloadUrls& urls = shared.urls;
  if (result.received > 0) urls.brought_bytes(url);
  if (result.outcome || result.stopped) return std::nullopt;
  if (result.failure) urls.failed(url, now, *result.failure, result.rate_limit);
  // With no URL left the slot is held all the same, so that the readers and
  // the task do not ask in a tight loop.
  std::chrono::nanoseconds wait = shared.params.maximum_retry_delay;
  if (const std::optional<Clock::time_point> next = urls.next_ask(now)) {
    wait = std::max(std::chrono::nanoseconds(*next - now), std::chrono::nanoseconds::zero());
  }
  // The last tries before a waiting reader's limit, so an outage that ends
  // after the back-off's last try but before that limit is ridden out. The
  // wait after a 429 is kept: at least the client's floor, or the service's
  // own when it asks for one.
  if (const std::optional<Clock::time_point> deadline = shared.waiting_deadline(); deadline && !result.rate_limit) {
    wait = shared.last_try.wait(wait, sent, now, *deadline, shared.ping_time(), shared.params);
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
  // The URL to ask now, and its address when the request must be prepared
  // anew for it; a file's first response has its URL already.
  std::optional<DownloadUrls::Choice> choice;
  std::string address;
  {
    quorvane::MutexLock lock(shared->status_mutex);
    // A stopped download sends nothing more; its range is given up.
    if (shared->stopped()) {
      shared->download_status.requested.subtract_range(ByteRange{request.offset, request.length});
      shared->notify_changed();
      co_return fail(download_stopped_error());
    }
    if (!request.first_response) {
      choice = shared->urls.choose(Clock::now());
      if (choice) address = shared->urls.url(choice->url);
    }
  }
  Exchange result;
  if (!request.first_response && !choice) {
    result.outcome = fail(no_url_left_error());
  } else {
    if (choice && request.prepare_again && (choice->url != request.url || choice->fresh_connection)) {
      Result<PendingResponse> again = request.prepare_again(address, choice->fresh_connection);
      if (again) {
        request.pending.emplace(std::move(*again));
      } else {
        // The client refused it (its budget): the URL waits its back-off, so
        // that nobody asks in a tight loop.
        result.failure = UrlFailureKind::kRefused;
        result.outcome = fail(std::move(again).error());
      }
    }
    if (choice) request.url = choice->url;
  }
  const Clock::time_point request_time = Clock::now();

  if (result.outcome) {
    {
      // A stop drops the transfer at once, wherever it waits.
      std::function<void()> drop_transfer = [] {};
      if (request.pending) {
        drop_transfer = [pending = *request.pending]() mutable { pending.cancel(); };
      } else if (request.first_response) {
        drop_transfer = [body = request.first_response->body]() mutable { body.cancel(); };
      }
      std::stop_callback<std::function<void()>> on_stop(shared->download_stop(), std::move(drop_transfer));
      result = co_await exchange(*shared, events, request, request_time);
    }
    result.stopped = !result.outcome && shared->download_stop().stop_requested();
  }
  // The response and its connection go now.
  request.first_response.reset();
  request.pending.reset();
  if (result.events_gone) co_return fail(channel_closed_error());

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - request_time);
  if (result.measure_throughput && result.received > 0 && elapsed.count() >= 1) {
    const std::uint64_t rate = result.received * 1000 / static_cast<std::uint64_t>(elapsed.count());
    QS_CO_TRY_VOID(events.send(DownloadEvent{DownloadEvent::Throughput{rate}}));
  }
  if (const std::optional<std::chrono::nanoseconds> wait =
          count_outcome(*shared, request.url, result, request_time, Clock::now())) {
    if (result.rate_limit && result.rate_limit->demanded) {
      QS_LOG_WARN(kFetchReceiveLogTarget, "Rate limiting, retrying in {} seconds...",
                  std::chrono::duration_cast<std::chrono::seconds>(*wait).count());
    }
    // The slot stays taken: no other request of this file reaches the server
    // meanwhile, and a reader keeps waiting for bytes still requested. A stop
    // ends the wait.
    if (*wait > std::chrono::nanoseconds::zero()) {
      StoppableTimer pause(co_await asio::this_coro::executor, shared->download_stop());
      if (!shared->download_stop().stop_requested()) {
        pause.timer()->expires_after(*wait);
        co_await pause.timer()->async_wait(kNoThrowAwaitable);
      }
    }
  }
  if (result.received < request.length) {
    quorvane::MutexLock lock(shared->status_mutex);
    shared->download_status.requested.subtract_range(
        ByteRange{request.offset + result.received, request.length - result.received});
    shared->notify_changed();
  }
  slot.reset();
  if (result.stopped) co_return fail(download_stopped_error());
  if (!result.outcome) {
    QS_LOG_ERROR(kFetchReceiveLogTarget, "Streamer error requesting range {} +{}: {}", request.offset, request.length,
                 result.outcome.error().diagnostic());
  }
  co_return std::move(result.outcome);
}

}  // namespace qs
