#include "playback/fetch/range_request.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <stop_token>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/logging.h"
#include "base/no_throw_awaitable.h"
#include "playback/fetch/content_range.h"
#include "playback/fetch/listening_timer.h"
#include "playback/fetch/log_targets.h"
#include "playback/fetch/range_tries.h"
#include "playback/fetch/request_failures.h"

namespace qs {
namespace {

using Clock = std::chrono::steady_clock;

Error body_length_error(std::uint64_t received) {
  return Error(ErrorKind::kDataLoss, fmt::format("did not expect body to contain {} bytes", received));
}

Error no_url_left_error() { return Error(ErrorKind::kUnavailable, "every URL of the file failed for good"); }

Error left_behind_error() { return Error(ErrorKind::kCancelled, "the reader left the request behind"); }

// What one exchange with the server gave.
struct Exchange {
  Result<void> outcome;
  std::uint64_t received = 0;
  bool measure_throughput = true;
  bool events_gone = false;  // a send failed: the fetch task has ended
  bool stopped = false;      // the download stopped meanwhile: nothing to count
  // How the request's URL failed, when it did and that is not counted yet.
  std::optional<UrlFailureKind> failure;
  // Set for a 429 answer.
  std::optional<RateLimitAnswer> rate_limit;
  // The URL and the send of the try that answered, or failed last.
  std::size_t url = 0;
  Clock::time_point sent;
};

// How the body of a 206 answer went, handed on piece by piece as it came.
// A body that breaks, or falls silent, has handed on what came before: only
// the rest is asked for again.
struct Body {
  std::uint64_t received = 0;             // bytes handed on
  std::optional<std::uint64_t> overlong;  // bytes seen in all, when more than asked
  std::optional<Error> broken;            // why the transfer ended early
  bool silent = false;                    // no byte, or too few, came within the body silence
  bool events_gone = false;               // a send failed: the fetch task has ended
};

// The next piece of `body` into `piece`; nothing once `limit` passed without
// one, when the transfer was let go and its connection left the pool.
asio::awaitable<std::optional<Result<std::size_t>>> read_piece(HttpBody& body, std::string& piece,
                                                             std::chrono::nanoseconds limit) {
  // Whichever of the read and the timer ends first; both end on this
  // executor, so a timer that ran out a moment after the read leaves it be.
  enum class First { kNeither, kRead, kTimer };
  auto first = std::make_shared<First>(First::kNeither);
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  timer.async_wait([first, body, limit](const asio::error_code& error) mutable {
    if (error || *first != First::kNeither) return;
    *first = First::kTimer;
    body.abandon_connection(limit);
  });
  Result<std::size_t> count = co_await body.read_into(piece);
  if (*first == First::kTimer) co_return std::nullopt;
  *first = First::kRead;
  timer.cancel();
  co_return count;
}

// The least bytes one body silence of a body must bring (see fetch_params.h):
// the body floor, and while a reader waits, its share of the file's own rate
// (its format's nominal one only while the file's duration is unknown).
std::uint64_t stretch_floor(StreamedFileShared& shared) {
  const AudioFetchParams& params = shared.params;
  {
    quorvane::MutexLock lock(shared.status_mutex);
    if (!shared.waiting_deadline()) return params.body_floor;
  }
  const float share = seconds_f32(params.body_silence) * static_cast<float>(shared.byte_rate()) /
                      static_cast<float>(std::max<std::uint64_t>(params.slowest_body_share, 1));
  return std::max(params.body_floor, saturating_u64(share));
}

// Hands each piece of the body on as it comes, as a DownloadEvent::Data from
// `offset` on, at most `length` bytes in all; a longer body is DataLoss after
// the first `length` bytes. Each piece is the transport's own buffer, taken
// over without a copy. A body is silent once no piece comes within the body
// silence, or one body silence brought fewer than its floor's bytes: a
// trickle, or a crawl while a reader waits, is let go as a silent body is,
// its connection out of the pool unless it brings another request's bytes.
// The pieces of a stretch that has not reached the floor are handed on as
// trickled: no news for a waiting reader's limit, unless the body ends within
// the stretch.
asio::awaitable<Body> receive_body(StreamedFileShared& shared, DownloadEventSender& events, HttpBody& body,
                                   std::uint64_t offset, std::uint64_t length) {
  const AudioFetchParams& params = shared.params;
  Body result;
  Clock::time_point stretch_ends = Clock::now() + params.body_silence;
  std::uint64_t stretch_bytes = 0;
  for (;;) {
    std::string piece;
    std::optional<Result<std::size_t>> count = co_await read_piece(body, piece, params.body_silence);
    if (!count) {
      result.broken.emplace(audio_fetch_error(AudioFetchError::kWaitTimeout));
      result.silent = true;
      co_return result;
    }
    if (!*count || **count == 0) {
      // Ended, whole or cut, before its stretch had run the body silence:
      // what it brought came in time, news for a waiting reader after all.
      if (stretch_bytes > 0 && stretch_bytes < stretch_floor(shared)) {
        quorvane::MutexLock lock(shared.status_mutex);
        shared.notify_arrival();
      }
      if (!*count) result.broken.emplace(std::move(*count).error());
      co_return result;
    }
    if (result.received + piece.size() > length) {
      result.overlong = result.received + piece.size();
      piece.resize(static_cast<std::size_t>(length - result.received));
    }
    stretch_bytes += **count;
    const bool trickled = stretch_bytes < stretch_floor(shared);
    const std::uint64_t size = piece.size();
    if (size > 0 &&
        !events.send(DownloadEvent{DownloadEvent::Data{offset + result.received, std::move(piece), trickled}})) {
      result.events_gone = true;
      co_return result;
    }
    result.received += size;
    if (result.overlong) co_return result;
    if (const Clock::time_point now = Clock::now(); now >= stretch_ends) {
      if (trickled) {
        body.abandon_connection(now - (stretch_ends - params.body_silence));
        result.broken.emplace(audio_fetch_error(AudioFetchError::kWaitTimeout));
        result.silent = true;
        co_return result;
      }
      stretch_ends = now + params.body_silence;
      stretch_bytes = 0;
    }
  }
}

asio::awaitable<Exchange> exchange(StreamedFileShared& shared, DownloadEventSender& events, RangeRequest& request,
                                   const std::stop_token& stop) {
  Exchange result;
  result.url = request.url;
  result.sent = Clock::now();
  std::optional<HttpResponse> response;
  if (request.first_response) {
    // Its request went out before this task began: only the open's own
    // timing of its head counts, and its body came with no one timing it.
    // The open took its samples of the link already.
    response = std::move(request.first_response);
    result.measure_throughput = false;
    if (request.first_byte_time && *request.first_byte_time >= std::chrono::milliseconds(1)) {
      if (!events.send(DownloadEvent{DownloadEvent::FirstByteTime{*request.first_byte_time}})) {
        result.events_gone = true;
        co_return result;
      }
    }
  } else if (request.pending) {
    RangeHead head = co_await ask_for_head(shared, events, request, stop);
    result.url = head.url;
    result.sent = head.sent;
    result.events_gone = head.events_gone;
    if (!head.response) {
      result.outcome = std::move(head.failure);
      result.failure = head.uncounted;
      result.rate_limit = head.rate_limit;
      co_return result;
    }
    response = std::move(head.response);
    request.url = head.url;
  } else {
    result.failure = UrlFailureKind::kRefused;
    result.outcome = fail(audio_fetch_error(AudioFetchError::kNoData));
    co_return result;
  }

  const std::uint16_t status = response->head.status;
  if (status == 206) {
    if (Result<ContentRange> range = check_partial_content(response->head, request.offset); !range) {
      result.failure = UrlFailureKind::kRefused;
      result.outcome = fail(std::move(range).error());
      co_return result;
    }
    std::optional<Body> read;
    {
      // A stop drops the transfer at once.
      std::stop_callback<std::function<void()>> on_stop(stop, [body = response->body]() mutable { body.cancel(); });
      read = co_await receive_body(shared, events, response->body, request.offset, request.length);
    }
    Body& body = *read;
    result.received = body.received;
    if (body.events_gone) {
      result.events_gone = true;
      co_return result;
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
// next one at once, or this one after its back-off, the long one while
// nobody listens).
std::optional<std::chrono::nanoseconds> count_outcome(StreamedFileShared& shared, std::size_t url,
                                                      const Exchange& result, Clock::time_point sent,
                                                      Clock::time_point now) {
  quorvane::MutexLock lock(shared.status_mutex);
  DownloadUrls& urls = shared.urls;
  if (result.received > 0) urls.brought_bytes(url);
  if (result.outcome || result.stopped) return std::nullopt;
  if (result.failure) urls.failed(url, now, *result.failure, result.rate_limit);
  const Listening listening = shared.listening();
  // With no URL left the slot is held all the same, so that the readers and
  // the task do not ask in a tight loop.
  std::chrono::nanoseconds wait = shared.params.maximum_retry_delay;
  if (const std::optional<Clock::time_point> next = urls.next_ask(now, listening)) {
    wait = std::max(std::chrono::nanoseconds(*next - now), std::chrono::nanoseconds::zero());
  }
  // The last tries before a waiting reader's limit, or before a playing
  // reader runs out of audio, so an outage that ends after the back-off's
  // last try but before then is ridden out. The wait after a 429 is kept: at
  // least the client's floor, or the service's own when it asks for one.
  if (const std::optional<Clock::time_point> deadline = shared.reader_deadline(); deadline && !result.rate_limit) {
    const std::chrono::nanoseconds answer_time = shared.link_times.answer_time(shared.ping_time());
    wait = shared.last_try.wait(wait, sent, now, *deadline, answer_time, shared.params);
  }
  shared.asking_resumes = now + wait;
  shared.asking_resumes_while_nobody_listens = listening == Listening::kNobody;
  return wait;
}

// When the pause after the file's last failed exchange ends: one set while
// nobody listened ends with the short back-off once someone does.
Clock::time_point pause_ends(StreamedFileShared& shared, Clock::time_point now)
    QUORVANE_REQUIRES(shared.status_mutex) {
  if (shared.asking_resumes_while_nobody_listens && shared.listening() == Listening::kSomeone) {
    shared.asking_resumes_while_nobody_listens = false;
    if (const std::optional<Clock::time_point> next = shared.urls.next_ask(now, Listening::kSomeone)) {
      shared.asking_resumes = std::min(shared.asking_resumes, std::max(now, *next));
    }
  }
  return shared.asking_resumes;
}

// Marks a request under way until it ends (StreamedFileShared): then it lets
// go of the read-ahead slot, if it held it, and the prefetch hears of it; the
// task may be gone.
class UnderWay {
 public:
  UnderWay(StreamedFileShared& shared, DownloadEventSender& events, const RangeRequest& request)
      : shared_(shared), events_(events), stop_(request.stop) {}
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
  ~UnderWay() {
    {
      quorvane::MutexLock lock(shared_.status_mutex);
      shared_.end_request(stop_);
    }
    slot_.reset();
    (void)events_.send(DownloadEvent{DownloadEvent::RequestEnded{}});
  }
  void hold(AsyncSemaphore::Permit slot) { slot_.emplace(std::move(slot)); }

 private:
  StreamedFileShared& shared_;
  DownloadEventSender& events_;
  const std::stop_source stop_;
  std::optional<AsyncSemaphore::Permit> slot_;
};

// Waits out the pause after the file's last failed exchange (count_outcome),
// which every request of the file keeps, whichever failed: no URL is asked
// faster than its back-off but for the last tries before a reader's limit.
// Someone starting to listen plans it anew (pause_ends); a stop ends it.
asio::awaitable<void> wait_out_the_pause(StreamedFileShared& shared, const std::stop_token& stop) {
  std::optional<ListeningTimer> pause;
  for (;;) {
    Clock::time_point resume;
    {
      quorvane::MutexLock lock(shared.status_mutex);
      resume = pause_ends(shared, Clock::now());
    }
    if (resume <= Clock::now() || stop.stop_requested()) co_return;
    if (!pause) {
      // Heard from now on; a listener that came before is in the look again.
      pause.emplace(shared, co_await asio::this_coro::executor, stop);
      continue;
    }
    pause->timer()->expires_at(resume);
    co_await pause->timer()->async_wait(kNoThrowAwaitable);
  }
}

// Whether the reader reads `rest`, what a request did not get of its range,
// next: in stream mode, it holds the first byte past the read position that
// has come neither before nor with the request.
bool is_read_next(StreamedFileShared& shared, ByteRange came, ByteRange rest) {
  if (!shared.is_download_streaming()) return false;
  const std::uint64_t position = shared.read_position();
  quorvane::MutexLock lock(shared.status_mutex);
  ByteRangeSet present = shared.download_status.downloaded;
  if (came.length > 0) present.add_range(came);
  const std::uint64_t next = position + present.contained_length_from_value(position);
  return rest.start <= next && next < rest.end();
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

asio::awaitable<Result<void>> receive_range(std::shared_ptr<StreamedFileShared> shared, DownloadEventSender events,
                                            RangeRequest request) {
  UnderWay under_way(*shared, events, request);
  // A stop of the download stops the request too; its own stop alone means
  // the reader left it behind.
  const std::stop_token stop = request.stop.get_token();
  const std::stop_callback<std::function<void()>> download_stopped(
      shared->download_stop(), [source = request.stop]() mutable { source.request_stop(); });
  const auto left_behind = [&] { return stop.stop_requested() && !shared->download_stop().stop_requested(); };
  if (request.asked_by == StreamedFileShared::AskedBy::kReadAhead) {
    QS_CO_TRY_ASSIGN(AsyncSemaphore::Permit slot, co_await shared->download_slots.acquire());
    under_way.hold(std::move(slot));
  }
  if (!request.first_response) co_await wait_out_the_pause(*shared, stop);
  for (;;) {
    // The URL to ask now, and its address when the request must be prepared
    // anew for it; a file's first response has its URL already.
    std::optional<DownloadUrls::Choice> choice;
    std::string address;
    {
      quorvane::MutexLock lock(shared->status_mutex);
      // A stopped download, or a request the reader left, sends nothing
      // more; its range is given up.
      if (shared->stopped() || stop.stop_requested()) {
        shared->download_status.requested.subtract_range(ByteRange{request.offset, request.length});
        shared->notify_changed();
        co_return fail(left_behind() ? left_behind_error() : download_stopped_error());
      }
      if (!request.first_response) {
        choice = shared->urls.choose(Clock::now(), shared->listening());
        if (choice) address = shared->urls.url(choice->url);
      }
    }
    Exchange result;
    const bool no_url_left = !request.first_response && !choice;
    if (no_url_left) {
      result.outcome = fail(no_url_left_error());
    } else {
      if (choice && request.prepare_again &&
          (!request.pending || choice->url != request.url || choice->fresh_connection)) {
        Result<PendingResponse> again =
            request.prepare_again(address, request.offset, request.length, choice->fresh_connection);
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
    if (result.outcome) {
      result = co_await exchange(*shared, events, request, stop);
      result.stopped = !result.outcome && stop.stop_requested();
    } else {
      result.url = request.url;
      result.sent = Clock::now();
    }
    // The response and its connection go now.
    request.first_response.reset();
    request.pending.reset();
    if (result.events_gone) co_return fail(channel_closed_error());

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - result.sent);
    if (result.measure_throughput && result.received >= shared->params.minimum_request_size &&
        elapsed.count() >= 1) {
      const std::uint64_t rate = result.received * 1000 / static_cast<std::uint64_t>(elapsed.count());
      QS_CO_TRY_VOID(events.send(DownloadEvent{DownloadEvent::Throughput{rate}}));
    }
    if (const std::optional<std::chrono::nanoseconds> wait =
            count_outcome(*shared, result.url, result, result.sent, Clock::now())) {
      if (result.rate_limit && result.rate_limit->demanded) {
        QS_LOG_WARN(kFetchReceiveLogTarget, "Rate limiting, retrying in {} seconds...",
                    std::chrono::duration_cast<std::chrono::seconds>(*wait).count());
      }
      // A read-ahead keeps its slot: no other read-ahead of this file reaches
      // the server meanwhile, and a reader keeps waiting for bytes still
      // requested. A stop ends the wait.
      co_await wait_out_the_pause(*shared, stop);
    }
    if (!result.outcome && !result.stopped) {
      QS_LOG_ERROR(kFetchReceiveLogTarget, "Streamer error requesting range {} +{}: {}", request.offset,
                   request.length, result.outcome.error().diagnostic());
    }
    const ByteRange came{request.offset, result.received};
    const ByteRange rest{came.end(), request.length - result.received};
    if (rest.length > 0 && !result.stopped && !no_url_left && request.prepare_again &&
        is_read_next(*shared, came, rest) && !stop.stop_requested()) {
      // The reader needs it next: asked again before any range further on.
      request.offset = rest.start;
      request.length = rest.length;
      continue;
    }
    if (rest.length > 0) {
      quorvane::MutexLock lock(shared->status_mutex);
      shared->download_status.requested.subtract_range(rest);
      shared->notify_changed();
    }
    if (result.stopped) co_return fail(left_behind() ? left_behind_error() : download_stopped_error());
    co_return std::move(result.outcome);
  }
}

}  // namespace qs
