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
#include "playback/fetch/stoppable_timer.h"

namespace qs {
namespace {

using Clock = std::chrono::steady_clock;

// A range's tries in flight at most: its first, and one beside it once that
// fell silent.
constexpr std::size_t kMostTriesInFlight = 2;

// The limits of a try that goes out at `now` (see the header).
LinkTimes::Limits try_limits(StreamedFileShared& shared, Clock::time_point now)
    QUORVANE_REQUIRES(shared.status_mutex) {
  const AudioFetchParams& params = shared.params;
  LinkTimes::Limits limits = shared.link_times.limits(params.head_silence, shared.ping_time());
  if (const std::optional<Clock::time_point> deadline = shared.waiting_deadline()) {
    const std::chrono::nanoseconds allowed =
        std::max(params.head_silence, std::chrono::nanoseconds(*deadline - now) - params.last_try_lead);
    limits.setup = std::min(limits.setup, allowed);
    limits.head = std::min(limits.head, allowed);
  }
  return limits;
}

// One try: its request, whose answer a coroutine of its own awaits.
struct RangeTry {
  RangeTry(std::size_t url, PendingResponse pending, Clock::time_point sent)
      : url(url), pending(std::move(pending)), sent(sent) {}

  std::size_t url;
  PendingResponse pending;
  Clock::time_point sent;
  LinkTimes::Limits limits;
  bool silent = false;  // past its limit, and counted so for its URL
  bool waiting = true;  // neither answered nor dropped
  std::optional<Result<HttpResponse>> answer;
  // A stop drops the transfer at once, from the stopping thread.
  std::optional<std::stop_callback<std::function<void()>>> on_stop;

  void drop() {
    waiting = false;
    if (silent) {
      pending.abandon_connection();
    } else {
      pending.cancel();
    }
  }
};

// Sends the try's request and keeps its answer, then wakes the asking.
asio::awaitable<void> keep_answer_of(std::shared_ptr<RangeTry> attempt, std::shared_ptr<asio::steady_timer> wake) {
  PendingResponse pending = attempt->pending;
  Result<HttpResponse> answer = co_await pending.response();
  attempt->answer.emplace(std::move(answer));
  wake->cancel();
}

class RangeTries {
 public:
  RangeTries(StreamedFileShared& shared, DownloadEventSender& events, RangeRequest& request,
             const asio::any_io_executor& executor)
      : shared_(shared),
        events_(events),
        request_(request),
        executor_(executor),
        wake_(executor, shared.download_stop()) {}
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
      if (shared_.download_stop().stop_requested()) {
        head.failure = fail(download_stopped_error());
        head.uncounted.reset();
        co_return head;
      }
      if (take_answers(head)) co_return head;
      const Clock::time_point now = Clock::now();
      note_silences(now, head);
      std::optional<Clock::time_point> wake_at;
      if (wants_another()) wake_at = send_another(now, head);
      if (std::none_of(tries_.begin(), tries_.end(), [](const auto& attempt) { return attempt->waiting; })) {
        co_return head;  // every try failed: `head` holds the last failure
      }
      for (const std::shared_ptr<RangeTry>& attempt : tries_) {
        if (!attempt->waiting || attempt->silent) continue;
        const Clock::time_point look = attempt->limits.next_look(attempt->sent, attempt->pending.progress(), now);
        if (!wake_at || look < *wake_at) wake_at = look;
      }
      // With nothing to wait for, only an answer or a stop wakes it.
      wake_.timer()->expires_at(wake_at.value_or(Clock::time_point::max()));
      co_await wake_.timer()->async_wait(kNoThrowAwaitable);
    }
  }

 private:
  void send(std::size_t url, PendingResponse pending, Clock::time_point now) {
    auto attempt = std::make_shared<RangeTry>(url, std::move(pending), now);
    {
      quorvane::MutexLock lock(shared_.status_mutex);
      attempt->limits = try_limits(shared_, now);
    }
    attempt->on_stop.emplace(shared_.download_stop(), [pending = attempt->pending]() mutable { pending.cancel(); });
    tries_.push_back(attempt);
    spawn_detached(executor_, keep_answer_of(attempt, wake_.timer()));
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
      if (answer && !sample(*attempt, *answer)) {
        head.events_gone = true;
        return true;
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

  // The head's samples (see the header); false once the fetch task is gone.
  bool sample(const RangeTry& attempt, const HttpResponse& response) {
    {
      quorvane::MutexLock lock(shared_.status_mutex);
      shared_.link_times.answered(response.progress);
    }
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

  void note_silences(Clock::time_point now, RangeHead& head) {
    for (const std::shared_ptr<RangeTry>& attempt : tries_) {
      if (!attempt->waiting || attempt->silent) continue;
      const ExchangeProgress progress = attempt->pending.progress();
      if (now < attempt->limits.silent_at(attempt->sent, progress)) continue;
      attempt->silent = true;
      {
        quorvane::MutexLock lock(shared_.status_mutex);
        shared_.link_times.silent(attempt->limits, progress);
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

  // Some try waits, and every one that waits is silent.
  bool wants_another() const {
    if (!request_.prepare_again) return false;
    bool any = false;
    for (const std::shared_ptr<RangeTry>& attempt : tries_) {
      if (!attempt->waiting) continue;
      if (!attempt->silent) return false;
      any = true;
    }
    return any;
  }

  // Sends another try when a URL may be asked now; else gives when one may.
  std::optional<Clock::time_point> send_another(Clock::time_point now, RangeHead& head) {
    std::optional<DownloadUrls::Choice> choice;
    std::string address;
    {
      quorvane::MutexLock lock(shared_.status_mutex);
      const std::optional<Clock::time_point> at = shared_.urls.next_ask(now);
      if (!at || *at > now) return at;
      choice = shared_.urls.choose(now);
      if (!choice) return std::nullopt;
      address = shared_.urls.url(choice->url);
    }
    Result<PendingResponse> again = request_.prepare_again(address, true);
    if (!again) {
      // The client refused it (its budget): the URL waits its back-off.
      head.failure = fail(std::move(again).error());
      head.uncounted.reset();
      quorvane::MutexLock lock(shared_.status_mutex);
      shared_.urls.failed(choice->url, now, UrlFailureKind::kRefused);
      return shared_.urls.next_ask(now);
    }
    const auto in_flight =
        std::count_if(tries_.begin(), tries_.end(), [](const auto& attempt) { return attempt->waiting; });
    if (static_cast<std::size_t>(in_flight) >= kMostTriesInFlight) {
      const auto oldest =
          std::find_if(tries_.begin(), tries_.end(), [](const auto& attempt) { return attempt->waiting; });
      (*oldest)->drop();
      std::erase_if(tries_, [](const auto& attempt) { return !attempt->waiting; });
    }
    send(choice->url, std::move(*again), now);
    return std::nullopt;
  }

  StreamedFileShared& shared_;
  DownloadEventSender& events_;
  RangeRequest& request_;
  const asio::any_io_executor executor_;
  StoppableTimer wake_;
  std::vector<std::shared_ptr<RangeTry>> tries_;  // oldest first
};

}  // namespace

asio::awaitable<RangeHead> ask_for_head(StreamedFileShared& shared, DownloadEventSender& events,
                                        RangeRequest& request) {
  RangeTries tries(shared, events, request, co_await asio::this_coro::executor);
  co_return co_await tries.ask();
}

}  // namespace qs
