#include "playback/fetch/range_tries.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/asio_coroutine_warnings.h"
#include "base/no_throw_awaitable.h"
#include "playback/fetch/detached_task.h"
#include "playback/fetch/link_times.h"
#include "playback/fetch/listening_timer.h"
#include "playback/fetch/request_failures.h"
#include "playback/fetch/try_in_flight.h"

namespace qs {
namespace {

using Clock = std::chrono::steady_clock;

// A range's tries in flight at most: its oldest, and the newest beside it.
constexpr std::size_t kMostTriesInFlight = 2;

// One try, and the stop that drops its transfer at once, from the stopping
// thread.
struct RangeTry : TryInFlight {
  using TryInFlight::TryInFlight;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
};

class RangeTries {
 public:
  RangeTries(StreamedFileShared& shared, DownloadEventSender& events, RangeRequest& request,
             const asio::any_io_executor& executor, const std::stop_token& stop)
      : shared_(shared),
        events_(events),
        request_(request),
        executor_(executor),
        stop_(stop),
        // Someone who starts listening may bring the limit closer, or end
        // the long waits of nobody listening: the asking looks again.
        wake_(shared, executor, stop) {}
  RangeTries(const RangeTries&) = delete;
  RangeTries& operator=(const RangeTries&) = delete;
  ~RangeTries() {
    for (const std::shared_ptr<RangeTry>& attempt : tries_) {
      if (attempt->waiting) attempt->drop();
    }
  }

  asio::awaitable<RangeHead> ask() {
    RangeHead head;
    send(request_.url, std::move(*request_.pending), Clock::now());
    request_.pending.reset();
    for (;;) {
      if (stop_.stop_requested()) {
        head.failure = fail(download_stopped_error());
        head.uncounted.reset();
        co_return head;
      }
      if (take_answers(head)) co_return head;
      const Clock::time_point now = Clock::now();
      const std::optional<Clock::time_point> last_try = last_try_point();
      note_silences(now, last_try, head);
      std::optional<Clock::time_point> wake_at = send_when_due(now, last_try, head);
      if (std::none_of(tries_.begin(), tries_.end(), [](const auto& attempt) { return attempt->waiting; })) {
        co_return head;  // every try failed: `head` holds the last failure
      }
      for (const std::shared_ptr<RangeTry>& attempt : tries_) {
        if (!attempt->waiting || attempt->silent) continue;
        const ExchangeProgress progress = attempt->pending.progress();
        const Clock::time_point look =
            std::min(attempt->limits.next_look(attempt->sent, progress, now), silent_at(*attempt, progress, last_try));
        if (!wake_at || look < *wake_at) wake_at = look;
      }
      // With nothing to wait for, only an answer, a reader or a stop wakes it.
      wake_.timer()->expires_at(wake_at.value_or(Clock::time_point::max()));
      co_await wake_.timer()->async_wait(kNoThrowAwaitable);
    }
  }

 private:
  void send(std::size_t url, PendingResponse pending, Clock::time_point now) {
    LinkTimes::Limits limits;
    {
      quorvane::MutexLock lock(shared_.status_mutex);
      limits = shared_.link_times.limits(shared_.params.head_silence, shared_.ping_time());
    }
    auto attempt = std::make_shared<RangeTry>(url, std::move(pending), now, limits);
    attempt->on_stop.emplace(stop_, [pending = attempt->pending]() mutable { pending.cancel(); });
    tries_.push_back(attempt);
    last_sent_ = now;
    spawn_detached(executor_, await_answer(attempt, wake_.timer()));
  }

  // A waiting reader's limit, or when a playing reader runs out of audio,
  // less the lead a last try needs; nothing while neither is near.
  std::optional<Clock::time_point> last_try_point() const {
    quorvane::MutexLock lock(shared_.status_mutex);
    const std::optional<Clock::time_point> deadline = shared_.reader_deadline();
    if (!deadline) return std::nullopt;
    return *deadline - shared_.last_try_lead();
  }

  // When a try that got this far counts as silent: at its own limit, and a
  // try sent before the reader's last-try point by that point, though never
  // sooner than the floor after its send.
  Clock::time_point silent_at(const RangeTry& attempt, const ExchangeProgress& progress,
                              std::optional<Clock::time_point> last_try) const {
    const Clock::time_point own = attempt.limits.silent_at(attempt.sent, progress);
    if (!last_try || attempt.sent >= *last_try) return own;
    return std::min(own, std::max(*last_try, attempt.sent + shared_.params.head_silence));
  }

  // Whether the asking is over: a 206 won, and every other try is dropped,
  // or the fetch task has gone. Every other answer is its try's failure.
  bool take_answers(RangeHead& head) {
    std::shared_ptr<RangeTry> winner;
    std::vector<std::shared_ptr<RangeTry>> answered;
    for (const std::shared_ptr<RangeTry>& attempt : tries_) {
      if (!attempt->waiting || !attempt->answer) continue;
      attempt->waiting = false;
      answered.push_back(attempt);
      const Result<HttpResponse>& answer = *attempt->answer;
      if (answer) {
        learn_from_head(answer->progress);
        if (!send_first_byte_time(*attempt, *answer)) {
          head.events_gone = true;
          return true;
        }
      }
      if (answer && answer->head.status == 206 && !winner) winner = attempt;
    }
    for (const std::shared_ptr<RangeTry>& attempt : answered) {
      if (attempt != winner) fail_try(*attempt, head, winner != nullptr);
    }
    if (!winner) {
      std::erase_if(tries_, [](const auto& attempt) { return !attempt->waiting; });
      return false;
    }
    for (const std::shared_ptr<RangeTry>& attempt : tries_) {
      if (attempt->waiting) attempt->drop();
    }
    tries_.clear();
    head.response.emplace(std::move(**winner->answer));
    head.failure = {};
    head.uncounted.reset();
    head.rate_limit.reset();
    head.url = winner->url;
    head.sent = winner->sent;
    return true;
  }

  // A head is a sample of the link's times.
  void learn_from_head(const ExchangeProgress& progress) {
    quorvane::MutexLock lock(shared_.status_mutex);
    shared_.link_times.answered(progress);
  }

  // Tells the fetch task the time from the try's send to its head (see the
  // header); false once the task is gone.
  bool send_first_byte_time(const RangeTry& attempt, const HttpResponse& response) {
    const std::chrono::nanoseconds elapsed = response.progress.head_at.value_or(Clock::now()) - attempt.sent;
    if (elapsed < std::chrono::milliseconds(1)) return true;
    return static_cast<bool>(events_.send(DownloadEvent{DownloadEvent::FirstByteTime{elapsed}}));
  }

  // A try that got no usable answer; a silent one was counted already.
  void fail_try(RangeTry& attempt, RangeHead& head, bool another_answered) {
    Result<HttpResponse>& answer = *attempt.answer;
    std::optional<UrlFailureKind> failure;
    std::optional<RateLimitAnswer> rate_limit;
    if (answer) {
      failure = UrlFailureKind::kRefused;
      rate_limit = rate_limit_answer(answer->head);
      head.failure = fail(audio_fetch_status_error(answer->head.status));
    } else {
      failure = url_failure_of(answer.error());
      head.failure = fail(std::move(answer).error());
    }
    if (attempt.silent && failure != UrlFailureKind::kForGood) failure.reset();
    // A refusal's connection goes now.
    attempt.answer.reset();
    head.url = attempt.url;
    head.sent = attempt.sent;
    head.uncounted = failure;
    head.rate_limit = rate_limit;
    const bool another_waits = another_answered || std::any_of(tries_.begin(), tries_.end(),
                                                               [](const auto& other) { return other->waiting; });
    if (failure && another_waits) {
      // Another try may still answer: this failure counts now.
      quorvane::MutexLock lock(shared_.status_mutex);
      shared_.urls.failed(attempt.url, Clock::now(), *failure, rate_limit);
      head.uncounted.reset();
    }
  }

  void note_silences(Clock::time_point now, std::optional<Clock::time_point> last_try, RangeHead& head) {
    for (const std::shared_ptr<RangeTry>& attempt : tries_) {
      if (!attempt->waiting || attempt->silent) continue;
      const ExchangeProgress progress = attempt->pending.progress();
      const Clock::time_point silent = silent_at(*attempt, progress, last_try);
      if (now < silent) continue;
      attempt->silent = true;
      // The limit it was let go at, the reader's or its own: a censored sample.
      LinkTimes::Limits held = attempt->limits;
      if (progress.ready_to_send) {
        held.head = std::min(held.head, std::chrono::nanoseconds(silent - *progress.ready_to_send));
      } else {
        held.setup = std::min(held.setup, std::chrono::nanoseconds(silent - attempt->sent));
      }
      attempt->silent_for = silence_to_let_go(attempt->sent, progress, now, shared_.params.head_silence);
      {
        quorvane::MutexLock lock(shared_.status_mutex);
        shared_.link_times.silent(held, progress);
        shared_.urls.failed(attempt->url, now, UrlFailureKind::kBroken);
      }
      if (!request_.prepare_again) {
        attempt->drop();
        head.failure = fail(audio_fetch_error(AudioFetchError::kWaitTimeout));
        head.uncounted.reset();
        head.url = attempt->url;
        head.sent = attempt->sent;
      }
    }
  }

  // Sends another try when one is due (see the header); else gives when one
  // will be, if any.
  std::optional<Clock::time_point> send_when_due(Clock::time_point now, std::optional<Clock::time_point> last_try,
                                                 RangeHead& head) {
    if (!request_.prepare_again) return std::nullopt;
    std::vector<std::shared_ptr<RangeTry>> in_flight;
    for (const std::shared_ptr<RangeTry>& attempt : tries_) {
      if (attempt->waiting) in_flight.push_back(attempt);
    }
    if (in_flight.empty()) return std::nullopt;
    // The last try, whatever the back-off.
    std::optional<Clock::time_point> last_try_due;
    if (last_try && last_sent_ < *last_try) {
      if (now >= *last_try) {
        send_another(now, head, BackOff::kAskAnyway);
        return std::nullopt;
      }
      last_try_due = *last_try;
    }
    // Someone listens while there is a last-try point: a waiting reader's
    // limit, or a playing reader's audio running out.
    const Listening listening = last_try ? Listening::kSomeone : Listening::kNobody;
    const bool all_silent =
        std::all_of(in_flight.begin(), in_flight.end(), [](const auto& attempt) { return attempt->silent; });
    std::optional<Clock::time_point> due;
    {
      quorvane::MutexLock lock(shared_.status_mutex);
      due = shared_.urls.next_ask(now, listening);
      const std::chrono::nanoseconds spacing = std::max(std::chrono::nanoseconds(shared_.params.maximum_retry_delay),
                                                        2 * shared_.link_times.answer_time(shared_.ping_time()));
      // While nobody listens a try that may still answer is waited out, so
      // a silent server is asked at the back-off's pace alone.
      if (due && !all_silent) {
        due = listening == Listening::kSomeone ? std::make_optional(std::max(*due, in_flight.back()->sent + spacing))
                                               : std::nullopt;
      }
    }
    if (due && *due <= now) {
      send_another(now, head, BackOff::kWaitItOut);
      return last_try_due;
    }
    if (!due) return last_try_due;
    if (last_try_due) return std::min(*due, *last_try_due);
    return due;
  }

  // Whether another try waits for its URL's back-off: the last try before a
  // reader's limit does not.
  enum class BackOff { kWaitItOut, kAskAnyway };

  // Sends another try, on a connection of its own, to the URL that may be
  // asked now, or asking anyway the one whose back-off ends first; the one
  // between the oldest and it goes when two are in flight.
  void send_another(Clock::time_point now, RangeHead& head, BackOff back_off) {
    std::optional<DownloadUrls::Choice> choice;
    std::string address;
    {
      quorvane::MutexLock lock(shared_.status_mutex);
      const Listening listening = shared_.listening();
      const std::optional<Clock::time_point> at = shared_.urls.next_ask(now, listening);
      if (!at || (*at > now && back_off == BackOff::kWaitItOut)) return;
      choice = shared_.urls.choose(now, listening);
      if (!choice) return;
      address = shared_.urls.url(choice->url);
    }
    Result<PendingResponse> again = request_.prepare_again(address, request_.offset, request_.length, true);
    if (!again) {
      // The client refused it (its budget): the URL waits its back-off.
      head.failure = fail(std::move(again).error());
      head.uncounted.reset();
      last_sent_ = now;
      quorvane::MutexLock lock(shared_.status_mutex);
      shared_.urls.failed(choice->url, now, UrlFailureKind::kRefused);
      return;
    }
    std::erase_if(tries_, [](const auto& attempt) { return !attempt->waiting; });
    if (tries_.size() >= kMostTriesInFlight) {
      // The oldest stays; the one after it makes room.
      tries_[1]->drop();
      tries_.erase(tries_.begin() + 1);
    }
    send(choice->url, std::move(*again), now);
  }

  StreamedFileShared& shared_;
  DownloadEventSender& events_;
  RangeRequest& request_;
  const asio::any_io_executor executor_;
  const std::stop_token stop_;
  ListeningTimer wake_;
  std::vector<std::shared_ptr<RangeTry>> tries_;  // oldest first
  Clock::time_point last_sent_;
};

}  // namespace

asio::awaitable<RangeHead> ask_for_head(StreamedFileShared& shared, DownloadEventSender& events,
                                        RangeRequest& request, const std::stop_token& stop) {
  RangeTries tries(shared, events, request, co_await asio::this_coro::executor, stop);
  co_return co_await tries.ask();
}

}  // namespace qs
