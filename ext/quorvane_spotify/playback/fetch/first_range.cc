#include "playback/fetch/first_range.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/logging.h"
#include "base/no_throw_awaitable.h"
#include "playback/fetch/log_targets.h"
#include "playback/fetch/range_request.h"
#include "playback/fetch/request_failures.h"
#include "session/http/transport_failure.h"

namespace qs {
namespace {

using Clock = std::chrono::steady_clock;

// A timer of the open's strand whose waits a stop request ends at once. The
// cancel is posted to the strand, where every wait starts, so it meets the
// wait it ends, or the open sees the stop before its next wait.
class StoppableTimer {
 public:
  StoppableTimer(const asio::any_io_executor& strand, const std::stop_token& stop)
      : timer_(std::make_shared<asio::steady_timer>(strand)), on_stop_(stop, Cancel{strand, timer_}) {}

  asio::steady_timer& timer() { return *timer_; }

 private:
  struct Cancel {
    asio::any_io_executor strand;
    std::shared_ptr<asio::steady_timer> timer;
    void operator()() const {
      asio::post(strand, [timer = timer] { timer->cancel(); });
    }
  };
  std::shared_ptr<asio::steady_timer> timer_;
  std::stop_callback<Cancel> on_stop_;
};

// The answer to `pending`, or nothing once `limit` passed or the timer was
// cancelled (the request then ends).
asio::awaitable<std::optional<Result<HttpResponse>>> first_answer(PendingResponse& pending,
                                                                  std::chrono::nanoseconds limit,
                                                                  StoppableTimer& timer) {
  using namespace asio::experimental::awaitable_operators;
  timer.timer().expires_after(limit);
  auto outcome = co_await (pending.response() || timer.timer().async_wait(kNoThrowAwaitable));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

// An answer that says the server is down or busy for now: an outage's or a
// rate limit's. Any other status is the URL's answer.
bool refused_for_now(std::uint16_t status) { return status >= 500 || status == 429; }

// A request that got no usable answer: whether the URL may answer a later
// try, and the failure as logged.
struct UrlFailure {
  bool for_now;
  Error error;
};

UrlFailure failure_of(std::optional<Result<HttpResponse>> answer) {
  if (!answer) return UrlFailure{true, audio_fetch_error(AudioFetchError::kWaitTimeout)};
  if (*answer) return UrlFailure{true, audio_fetch_status_error((*answer)->head.status)};
  Error error = std::move(*answer).error();
  const bool for_now = url_may_answer_later(error);
  return UrlFailure{for_now, std::move(error)};
}

// The larger of two rate-limit answers of one round: the longer wait asked for.
std::optional<RateLimitAnswer> larger(std::optional<RateLimitAnswer> a, std::optional<RateLimitAnswer> b) {
  if (!a) return b;
  if (!b) return a;
  return a->demanded >= b->demanded ? a : b;
}

struct Candidate {
  std::string url;
  std::optional<Clock::time_point> give_up;  // set by its first request
  bool asked_again = true;                   // failed only for now, so far
};

asio::awaitable<Result<FirstRange>> ask_in_rounds(HttpClient& client, std::vector<std::string> urls,
                                                  AudioFetchParams params, std::stop_token stop) {
  std::vector<Candidate> candidates;
  for (std::string& url : urls) {
    Candidate& candidate = candidates.emplace_back();
    candidate.url = std::move(url);
  }
  StoppableTimer timer(co_await asio::this_coro::executor, stop);
  RequestFailures failures;
  for (;;) {
    const Clock::time_point round_started = Clock::now();
    std::optional<RateLimitAnswer> rate_limit;
    for (Candidate& candidate : candidates) {
      if (!candidate.asked_again) continue;
      if (stop.stop_requested()) co_return fail(open_stopped_error());
      const Clock::time_point now = Clock::now();
      const bool first_request = !candidate.give_up;
      if (first_request) candidate.give_up = now + params.first_response_timeout;
      if (now >= *candidate.give_up) {
        candidate.asked_again = false;
        continue;
      }
      QS_CO_TRY_ASSIGN(PendingResponse pending,
                       request_range(client, candidate.url, 0, params.minimum_request_size));
      std::optional<Result<HttpResponse>> answer = co_await first_answer(pending, *candidate.give_up - now, timer);
      if (stop.stop_requested()) co_return fail(open_stopped_error());
      if (answer && *answer && !refused_for_now((*answer)->head.status)) {
        co_return FirstRange{std::move(candidate.url), std::move(**answer)};
      }
      if (answer && *answer) rate_limit = larger(rate_limit, rate_limit_answer((*answer)->head));
      UrlFailure failure = failure_of(std::move(answer));
      candidate.asked_again = failure.for_now;
      // A URL's first failure is news; its later ones repeat it.
      const LogLevel level = first_request ? LogLevel::kWarn : LogLevel::kDebug;
      QS_LOG(level, kFetchLogTarget, "Fetching {} failed with error {}, trying next", candidate.url,
             failure.error.diagnostic());
    }

    // The next round comes after the back-off, for the URLs that may answer
    // it within their limits.
    const Clock::time_point now = Clock::now();
    const std::chrono::nanoseconds wait = failures.record_failure(round_started, now, params, rate_limit);
    const bool any_left = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& candidate) {
      return candidate.asked_again && now + wait < *candidate.give_up;
    });
    if (!any_left) {
      co_return fail(Error(ErrorKind::kUnavailable, fmt::format("{} URLs failed, none left to try", candidates.size())));
    }
    timer.timer().expires_after(wait);
    co_await timer.timer().async_wait(kNoThrowAwaitable);
  }
}

}  // namespace

asio::awaitable<Result<FirstRange>> request_first_range(HttpClient& client, std::vector<std::string> urls,
                                                        AudioFetchParams params, std::stop_token stop) {
  // One strand for the whole open: its races are `||`s, whose loser's
  // cancellation must not meet its own completion on another thread, and the
  // stop's cancel must not meet a wait starting on another thread.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // The result travels in an optional: asio's spawn wants a default value.
  auto wrapped = [](asio::awaitable<Result<FirstRange>> inner) -> asio::awaitable<std::optional<Result<FirstRange>>> {
    co_return co_await std::move(inner);
  };
  std::optional<Result<FirstRange>> outcome = co_await asio::co_spawn(
      strand, wrapped(ask_in_rounds(client, std::move(urls), params, std::move(stop))), asio::use_awaitable);
  co_return std::move(*outcome);
}

bool url_may_answer_later(const Error& failure) { return passes_with_time(failure); }

Error open_stopped_error() { return Error(ErrorKind::kCancelled, "the open was stopped"); }

}  // namespace qs
