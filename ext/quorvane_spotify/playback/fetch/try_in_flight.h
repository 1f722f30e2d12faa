// One request of a range in flight, as the askers that send tries beside each
// other keep it (first_range.h, range_tries.h): its URL, its send, its limits,
// whether it fell silent and at what limit, and its answer once it came.
//
//   auto attempt = std::make_shared<TryInFlight>(url, std::move(pending), now, limits);
//   spawn_detached(executor, await_answer(attempt, wake.timer()));
//   ... attempt->answer once it came; attempt->drop() to let it go ...
//
// When a try goes out, when it counts as silent and which try is let go are
// each asker's own; how a try is let go is said here once: a silent one's
// connection goes with it, as its path may be dead and the next request must
// not wait on it; any other only stops.
//
// Threading: a try, the coroutine that awaits its answer and its asker run on
// one executor, a strand or a context of one thread.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "base/error.h"
#include "playback/fetch/link_times.h"
#include "session/http/http_client.h"

namespace qs {

struct TryInFlight {
  TryInFlight(std::size_t url, PendingResponse pending, std::chrono::steady_clock::time_point sent,
              LinkTimes::Limits limits)
      : url(url), pending(std::move(pending)), sent(sent), limits(limits) {}

  std::size_t url;
  PendingResponse pending;
  std::chrono::steady_clock::time_point sent;
  LinkTimes::Limits limits;  // its own, as learnt when it went out
  bool silent = false;       // past its limit, and counted so for its URL
  // How long it had gone without news when it counted as silent; zero lets
  // it go as a plain stop.
  std::chrono::nanoseconds silent_for{0};
  bool waiting = true;       // neither taken nor dropped
  std::optional<Result<HttpResponse>> answer;  // set by await_answer

  // Lets the try go: its transfer stops at once, and the wait for its answer
  // ends with Cancelled. A silent try's connection closes too, for the
  // silence it was let go at (PendingResponse::abandon_connection), unless
  // that is zero.
  void drop();
};

// The silence a try is let go for (TryInFlight::silent_for): how long it
// really went without news at `now`, since it was ready to send or else
// since its send, once that is at least `floor`; zero, a plain stop, for a
// try that has not gone the floor yet (it became ready only just now), so
// that its connection and whatever else the connection carries stay.
std::chrono::nanoseconds silence_to_let_go(std::chrono::steady_clock::time_point sent,
                                           const ExchangeProgress& progress,
                                           std::chrono::steady_clock::time_point now,
                                           std::chrono::nanoseconds floor);

// Awaits the try's answer and keeps it, then wakes its asker.
asio::awaitable<void> await_answer(std::shared_ptr<TryInFlight> attempt, std::shared_ptr<asio::steady_timer> wake);

}  // namespace qs
