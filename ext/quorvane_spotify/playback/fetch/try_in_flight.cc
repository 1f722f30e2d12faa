#include "playback/fetch/try_in_flight.h"

#include <utility>

#include "base/asio_coroutine_warnings.h"

namespace qs {

void TryInFlight::drop() {
  waiting = false;
  if (silent) {
    pending.abandon_connection(silent_for);
  } else {
    pending.cancel();
  }
}

asio::awaitable<void> await_answer(std::shared_ptr<TryInFlight> attempt, std::shared_ptr<asio::steady_timer> wake) {
  Result<HttpResponse> answer = co_await attempt->pending.response();
  attempt->answered_at = std::chrono::steady_clock::now();
  attempt->answer.emplace(std::move(answer));
  wake->cancel();
}

}  // namespace qs
