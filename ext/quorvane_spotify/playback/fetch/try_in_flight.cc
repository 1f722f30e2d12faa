/*
 * Lets a try go, measures the silence it is let go for, and gathers its answer. `await_answer`
 * keeps the answer on the shared try, then cancels the asker's timer to wake it.
 */
#include "playback/fetch/try_in_flight.h"

#include <utility>

#include "base/asio_coroutine_warnings.h"

namespace qs {

void TryInFlight::drop() {
  waiting = false;
  // Only a silent try with a positive silence closes its connection; otherwise only its transfer
  // stops.
  if (silent && silent_for > std::chrono::nanoseconds::zero()) {
    pending.abandon_connection(silent_for);
  } else {
    pending.cancel();
  }
}

std::chrono::nanoseconds silence_to_let_go(std::chrono::steady_clock::time_point sent,
                                           const ExchangeProgress& progress,
                                           std::chrono::steady_clock::time_point now,
                                           std::chrono::nanoseconds floor) {
  // Sent at 10 s, ready to send at 10.2 s, now 12 s: 1.8 s without news; with a 2 s floor that
  // becomes zero.
  const std::chrono::nanoseconds without_news = now - progress.ready_to_send.value_or(sent);
  if (without_news < floor) return std::chrono::nanoseconds::zero();
  return without_news;
}

asio::awaitable<void> await_answer(std::shared_ptr<TryInFlight> attempt, std::shared_ptr<asio::steady_timer> wake) {
  Result<HttpResponse> answer = co_await attempt->pending.response();
  // The answer is stored before the wake, so the woken asker finds it.
  attempt->answer.emplace(std::move(answer));
  wake->cancel();
}

}  // namespace qs
