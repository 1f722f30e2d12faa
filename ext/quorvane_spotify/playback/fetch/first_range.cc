#include "playback/fetch/first_range.h"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/in_optional.h"
#include "base/logging.h"
#include "base/no_throw_awaitable.h"
#include "playback/fetch/cdn_url_clocks.h"
#include "playback/fetch/detached_task.h"
#include "playback/fetch/link_times.h"
#include "playback/fetch/log_targets.h"
#include "playback/fetch/range_request.h"
#include "playback/fetch/request_failures.h"
#include "playback/fetch/stoppable_timer.h"
#include "playback/fetch/try_in_flight.h"
#include "session/http/transport_failure.h"

namespace qs {
namespace {

using Clock = std::chrono::steady_clock;

// A URL's tries in flight: its oldest, which a slow link answers first, and
// its newest. A newer one lets go of the one between; more would only add
// load to a URL that does not answer.
constexpr std::size_t kMostTriesOfAUrl = 2;

constexpr std::uint16_t kPartialContent = 206;

// An answer that says the server is down or busy for now: an outage's or a
// rate limit's. Any other status but the range is the URL's final answer.
bool refused_for_now(std::uint16_t status) { return status >= 500 || status == 429; }

// A try that got no usable answer: whether its URL may answer a later try,
// and the failure as logged.
struct UrlFailure {
  bool for_now;
  Error error;
};

UrlFailure failure_of(Result<HttpResponse>& answer) {
  if (answer) return UrlFailure{true, audio_fetch_status_error(answer->head.status)};
  Error error = std::move(answer).error();
  const bool for_now = passes_with_time(error);
  return UrlFailure{for_now, std::move(error)};
}

UrlFailure silence() { return UrlFailure{true, audio_fetch_error(AudioFetchError::kWaitTimeout)}; }

// One request of the first range, when its URL's allowance ends, and when
// its answer came: the earliest 206 wins, and a failure counts from then.
struct Try : TryInFlight {
  using TryInFlight::TryInFlight;
  Clock::time_point wait_ends;
  Clock::time_point answered_at;  // set by await_timed_answer
};

// Awaits the try's answer as every asker does, and notes when it came. Both
// run on the open's strand, so the open never sees the answer without its time.
asio::awaitable<void> await_timed_answer(std::shared_ptr<Try> attempt, std::shared_ptr<asio::steady_timer> wake) {
  co_await await_answer(attempt, std::move(wake));
  attempt->answered_at = Clock::now();
}

// The open's tries and its URLs' clocks; lives in the open's coroutine, on its
// strand. Whatever ends the open drops the tries still waiting.
class FirstRangeTries {
 public:
  FirstRangeTries(HttpClient& client, std::vector<std::string> urls, const AudioFetchParams& params,
                  std::optional<std::chrono::nanoseconds> measured, asio::any_io_executor strand,
                  const std::stop_token& stop)
      : client_(client),
        urls_(std::move(urls)),
        params_(params),
        measured_(measured.value_or(std::chrono::nanoseconds::zero())),
        clocks_(urls_.size(), params),
        failure_logged_(urls_.size(), false),
        strand_(std::move(strand)),
        wake_(strand_, stop) {}
  FirstRangeTries(const FirstRangeTries&) = delete;
  FirstRangeTries& operator=(const FirstRangeTries&) = delete;
  ~FirstRangeTries() { drop_waiting(); }

  std::size_t url_count() const { return urls_.size(); }

  // The earliest 206 that came, if any, when every other try is dropped.
  // Else the other answers that came are counted: a refusal or a failure
  // for its URL's back-off, logged; the earliest final answer is kept for
  // when no try waits any more.
  std::optional<FirstRange> take_answers() {
    std::shared_ptr<Try> winner;
    for (const std::shared_ptr<Try>& attempt : tries_) {
      if (!attempt->waiting || !attempt->answer) continue;
      const Result<HttpResponse>& answer = *attempt->answer;
      if (!answer) continue;
      // Every head is a sample of the link, a late one or a refusal's too.
      times_.answered(answer->progress);
      if (answer->head.status != kPartialContent) continue;
      if (!winner || attempt->answered_at < winner->answered_at) winner = attempt;
    }
    if (winner) {
      winner->waiting = false;
      drop_waiting();
      return answered_by(*winner);
    }
    for (const std::shared_ptr<Try>& attempt : tries_) {
      if (!attempt->waiting || !attempt->answer) continue;
      attempt->waiting = false;
      Result<HttpResponse>& answer = *attempt->answer;
      std::optional<RateLimitAnswer> rate_limit;
      if (answer) {
        if (!refused_for_now(answer->head.status)) {
          clocks_.failed_for_good(attempt->url);
          if (!final_answer_) final_answer_ = attempt;
          continue;
        }
        rate_limit = rate_limit_answer(answer->head);
      }
      record_failure(attempt->url, attempt->answered_at, failure_of(answer), rate_limit);
      // A refusal's connection goes now.
      attempt->answer.reset();
    }
    std::erase_if(tries_, [](const std::shared_ptr<Try>& attempt) { return !attempt->waiting; });
    return std::nullopt;
  }

  // The final answer kept, once no try waits.
  std::optional<FirstRange> final_answer() {
    if (!final_answer_) return std::nullopt;
    return answered_by(*final_answer_);
  }

  // A try past its limit is silent: a failure for its URL's back-off,
  // though not yet one to log, as it may still answer, and a censored sample
  // of the link. One past its URL's allowance is dropped, a failure.
  void note_silences(Clock::time_point now) {
    for (const std::shared_ptr<Try>& attempt : tries_) {
      if (!attempt->waiting) continue;
      if (now >= attempt->wait_ends) {
        attempt->silent = true;
        const ExchangeProgress progress = attempt->pending.progress();
        attempt->silent_for = now - progress.ready_to_send.value_or(attempt->sent);
        attempt->drop();
        record_failure(attempt->url, now, silence());
        continue;
      }
      if (attempt->silent) continue;
      const ExchangeProgress progress = attempt->pending.progress();
      const Clock::time_point silent_at = attempt->limits.silent_at(attempt->sent, progress);
      if (now < silent_at) continue;
      attempt->silent = true;
      attempt->silent_for = silent_at - progress.ready_to_send.value_or(attempt->sent);
      clocks_.failed_for_now(attempt->url, now);
      times_.silent(attempt->limits, progress);
    }
    std::erase_if(tries_, [](const std::shared_ptr<Try>& attempt) { return !attempt->waiting; });
  }

  // Sends the next try, unless a final answer came, a try in flight is still
  // within its limit or no URL may be asked now.
  Result<void> send_next(Clock::time_point now) {
    if (final_answer_ || fresh_try_waiting()) return {};
    for (std::size_t step = 0; step < urls_.size(); ++step) {
      const std::size_t url = (next_url_ + step) % urls_.size();
      if (!clocks_.may_ask(url, now, Listening::kSomeone) || !may_send(url, now)) continue;
      // Every try but the open's first follows a failure or a silence: it
      // must not wait on, or join, a connection that may be the dead one.
      const bool fresh_connection = first_allowance_ends_.has_value();
      PendingResponse pending =
          QS_TRY(request_range(client_, urls_[url], 0, params_.minimum_request_size, fresh_connection));
      let_go_of_a_silent_try(url);
      auto attempt = std::make_shared<Try>(url, std::move(pending), now, times_.limits(params_.hedge_delay, measured_));
      attempt->wait_ends = clocks_.asked(url, now);
      if (!first_allowance_ends_) first_allowance_ends_ = attempt->wait_ends;
      tries_.push_back(attempt);
      spawn_detached(strand_, await_timed_answer(attempt, wake_.timer()));
      next_url_ = url + 1;
      return {};
    }
    return {};
  }

  // When the open must look again without an answer: a try's limit or
  // allowance, or, while no try in flight is within its limit and no
  // final answer came, a URL's back-off ending. Nothing once no try waits and
  // no URL may be asked again. Called after `send_next`, so no URL may be
  // asked at `now`.
  std::optional<Clock::time_point> next_look(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point at) {
      if (!next || at < *next) next = at;
    };
    for (const std::shared_ptr<Try>& attempt : tries_) {
      consider(attempt->wait_ends);
      if (!attempt->silent) consider(attempt->limits.next_look(attempt->sent, attempt->pending.progress(), now));
    }
    if (final_answer_ || fresh_try_waiting()) return next;
    for (std::size_t url = 0; url < urls_.size(); ++url) {
      if (!may_send(url, now)) continue;
      if (const std::optional<Clock::time_point> at = clocks_.next_ask(url, now, Listening::kSomeone)) consider(*at);
    }
    return next;
  }

  // Sleeps until `at`, an answer, or a stop.
  asio::awaitable<void> sleep_until(Clock::time_point at) {
    wake_.timer()->expires_at(at);
    co_await wake_.timer()->async_wait(kNoThrowAwaitable);
  }

 private:
  bool fresh_try_waiting() const {
    return std::any_of(tries_.begin(), tries_.end(), [](const std::shared_ptr<Try>& attempt) {
      return attempt->waiting && !attempt->silent;
    });
  }

  // Whether a try of `url` may go out as far as the open's own bounds go; its
  // clock says when.
  bool may_send(std::size_t url, Clock::time_point now) const {
    return clocks_.asked_yet(url) || !first_allowance_ends_ || now < *first_allowance_ends_;
  }

  // Makes room for a new try of `url`: at its most, the newest of its tries,
  // all silent, goes. Its silence is counted already, and its oldest stays,
  // as a slow link answers that one first.
  void let_go_of_a_silent_try(std::size_t url) {
    const auto of_url = [url](const std::shared_ptr<Try>& attempt) { return attempt->waiting && attempt->url == url; };
    if (static_cast<std::size_t>(std::count_if(tries_.begin(), tries_.end(), of_url)) < kMostTriesOfAUrl) return;
    const auto newest = std::find_if(tries_.rbegin(), tries_.rend(), of_url);
    (*newest)->drop();
    tries_.erase(std::next(newest).base());
  }

  // The open's outcome from `answered`'s answer. The download fails over
  // in the list's order: after the URL that answered come those that the
  // open found nothing wrong with, then those that failed or fell silent in
  // it, each in list order.
  FirstRange answered_by(Try& answered) {
    FirstRange outcome{std::move(**answered.answer), answered.answered_at - answered.sent, {}, {}, times_};
    const auto add = [&](std::size_t url) {
      outcome.urls.push_back(urls_[url]);
      outcome.failed_for_good.push_back(clocks_.failed_for_good_already(url));
    };
    add(answered.url);
    for (const bool failed_here : {false, true}) {
      for (std::size_t step = 1; step < urls_.size(); ++step) {
        const std::size_t url = (answered.url + step) % urls_.size();
        if ((clocks_.failures(url) > 0) == failed_here) add(url);
      }
    }
    return outcome;
  }

  void record_failure(std::size_t url, Clock::time_point at, UrlFailure failure,
                      std::optional<RateLimitAnswer> rate_limit = std::nullopt) {
    // A URL's first failure is news; its later ones repeat it.
    const LogLevel level = failure_logged_[url] ? LogLevel::kDebug : LogLevel::kWarn;
    failure_logged_[url] = true;
    if (failure.for_now) {
      clocks_.failed_for_now(url, at, rate_limit);
    } else {
      clocks_.failed_for_good(url);
    }
    QS_LOG(level, kFetchLogTarget, "Fetching {} failed with error {}, trying next", urls_[url],
           failure.error.diagnostic());
  }

  void drop_waiting() {
    for (const std::shared_ptr<Try>& attempt : tries_) {
      if (attempt->waiting) attempt->drop();
    }
    tries_.clear();
  }

  HttpClient& client_;
  const std::vector<std::string> urls_;
  const AudioFetchParams params_;
  // The CDN's time to first byte as the session measured it, which stands
  // for the link's until the open has samples of its own; zero when unknown,
  // which leaves the limits at their floor.
  const std::chrono::nanoseconds measured_;
  LinkTimes times_;  // what the open's heads and silences say of the link
  CdnUrlClocks clocks_;
  std::vector<bool> failure_logged_;  // per URL
  const asio::any_io_executor strand_;
  StoppableTimer wake_;
  std::vector<std::shared_ptr<Try>> tries_;  // waiting, but for a moment within a look
  std::size_t next_url_ = 0;
  std::optional<Clock::time_point> first_allowance_ends_;
  std::shared_ptr<Try> final_answer_;  // the earliest, its answer kept
};

asio::awaitable<Result<FirstRange>> ask_until_one_answers(HttpClient& client, std::vector<std::string> urls,
                                                          AudioFetchParams params,
                                                          std::optional<std::chrono::nanoseconds> measured,
                                                          std::stop_token stop) {
  FirstRangeTries tries(client, std::move(urls), params, measured, co_await asio::this_coro::executor, stop);
  for (;;) {
    if (stop.stop_requested()) co_return fail(open_stopped_error());
    if (std::optional<FirstRange> answered = tries.take_answers()) co_return std::move(*answered);
    const Clock::time_point now = Clock::now();
    tries.note_silences(now);
    QS_CO_TRY_VOID(tries.send_next(now));
    const std::optional<Clock::time_point> next = tries.next_look(now);
    if (!next) {
      if (std::optional<FirstRange> final_answer = tries.final_answer()) co_return std::move(*final_answer);
      co_return fail(
          Error(ErrorKind::kUnavailable, fmt::format("{} URLs failed, none left to try", tries.url_count())));
    }
    co_await tries.sleep_until(*next);
  }
}

}  // namespace

asio::awaitable<Result<FirstRange>> request_first_range(HttpClient& client, std::vector<std::string> urls,
                                                        AudioFetchParams params,
                                                        std::optional<std::chrono::nanoseconds> measured,
                                                        std::stop_token stop) {
  // One strand for the whole open: the tries' answers, the stop's wake-up and
  // the open's own steps never meet on two threads.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::optional<Result<FirstRange>> outcome = co_await asio::co_spawn(
      strand, in_optional(ask_until_one_answers(client, std::move(urls), params, measured, std::move(stop))),
      asio::use_awaitable);
  co_return std::move(*outcome);
}

Error open_stopped_error() { return Error(ErrorKind::kCancelled, "the open was stopped"); }

}  // namespace qs
