/*
 * Drives timed_request and run_with_time_limit on an engine runtime with fake requests built on
 * steady timers, and checks how each outcome is sorted: an answer comes back, a plain failure
 * becomes a log line, and a network failure or the limit goes to the latch. A set latch keeps the
 * request from starting at all. Each test captures the log through LogFile and runs the coroutine
 * with run_on, counting starts and ends in atomics because the request may run on another thread
 * of the runtime. Further tests cover two failures sharing one latch, a request deaf to
 * cancellation that outlives its caller, the race between an answer and the limit, and the
 * network-kind mask.
 */
#include "engine/timed_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include "base/asio_coroutine_warnings.h"
#include "engine/engine_runtime.h"
#include "engine/testkit/log_file.h"
#include "engine/testkit/run_on_runtime.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testkit::LogFile;
using testkit::run_on;

// A request that answers 7 (or fails with `error`) after `delay`; it counts
// its start and, once its wait is over, its end, and with `deaf` it does not
// hear a cancellation.
asio::awaitable<Result<int>> request(std::chrono::milliseconds delay, std::optional<ErrorKind> error,
                                     std::atomic<int>* started, bool deaf = false,
                                     std::atomic<int>* ended = nullptr) {
  // Counted before the first suspension, so a request is seen as started even when it is later
  // cancelled or left behind at the limit.
  ++*started;
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  if (deaf) {
    // Binding an empty cancellation slot detaches this wait from the task's cancellation, so the
    // terminal cancellation sent at the limit does not end it and the timer runs its full delay.
    co_await timer.async_wait(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  } else {
    // Here a cancellation ends the wait with an exception, which leaves the coroutine before the
    // end is counted.
    co_await timer.async_wait(asio::use_awaitable);
  }
  // Reached only when the wait ran its course, so a cancelled request never counts as ended.
  if (ended != nullptr) ++*ended;
  if (error) co_return fail(Error(*error, "fake"));
  co_return 7;
}

// One row of the table: a request of `delay` that fails with `error` (or answers 7) must give
// `answer`, exactly the log `lines` and the latch state `latch_after`.
struct TimedCase {
  const char* name;
  std::chrono::milliseconds delay;
  std::optional<ErrorKind> error;
  std::optional<int> answer;
  std::vector<std::string> lines;
  bool latch_after;
};

// Wide enough that a loaded machine does not push a quick answer past it.
const std::chrono::milliseconds kLimit = 2000ms;

const TimedCase kTimedCases[] = {
    {"answers before the limit", 50ms, std::nullopt, 7, {}, false},
    {"no answer at the limit (none while the test runs)",
     std::chrono::hours(1),
     std::nullopt,
     std::nullopt,
     {"[spotify] network problem: Track: no answer after 8 s"},
     true},
    {"NotFound is plain",
     0ms,
     ErrorKind::kNotFound,
     std::nullopt,
     {"[spotify] Track: Requested entity was not found { fake }"},
     false},
    {"PermissionDenied is plain",
     0ms,
     ErrorKind::kPermissionDenied,
     std::nullopt,
     {"[spotify] Track: Permission denied { fake }"},
     false},
    {"DoNotUse is plain",
     0ms,
     ErrorKind::kDoNotUse,
     std::nullopt,
     {"[spotify] Track: Operation must not be used { fake }"},
     false},
    {"Unauthenticated is a network problem",
     0ms,
     ErrorKind::kUnauthenticated,
     std::nullopt,
     {"[spotify] network problem: Track: No valid authentication credentials { fake }"},
     true},
    {"DeadlineExceeded is a network problem",
     0ms,
     ErrorKind::kDeadlineExceeded,
     std::nullopt,
     {"[spotify] network problem: Track: Deadline expired before operation could complete { fake }"},
     true},
    {"Unavailable is a network problem",
     0ms,
     ErrorKind::kUnavailable,
     std::nullopt,
     {"[spotify] network problem: Track: Service unavailable { fake }"},
     true},
};

// Each case gets a fresh latch, since a latch left set by an earlier case would keep the request
// from starting. The log is cleared so that each case sees only its own lines. A start count of
// exactly 1 shows the request ran once and was not retried.
TEST(TimedRequest, SortsAnswersFailuresAndTheLimit) {
  LogFile log;
  EngineRuntime runtime(start_system_thread);
  for (const TimedCase& c : kTimedCases) {
    SCOPED_TRACE(c.name);
    log.clear();
    NetworkLatch latch;
    std::atomic<int> started{0};
    const std::optional<int> answer =
        run_on(runtime, timed_request<int>("Track", latch, kLimit, request(c.delay, c.error, &started)));
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(log.lines(), c.lines);
    EXPECT_EQ(latch.is_set(), c.latch_after);
    EXPECT_EQ(started.load(), 1);
  }
}

// One latch serves both calls: a plain failure neither sets it nor is merged with an earlier one,
// so two failures give two identical lines and the second request still starts.
TEST(TimedRequest, PlainFailuresWriteALineEachTime) {
  LogFile log;
  EngineRuntime runtime(start_system_thread);
  NetworkLatch latch;
  std::atomic<int> started{0};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run_on(runtime, timed_request<int>("Album", latch, kLimit,
                                                 request(0ms, ErrorKind::kNotFound, &started))),
              std::nullopt);
  }
  const std::string line = "[spotify] Album: Requested entity was not found { fake }";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{line, line}));
  EXPECT_FALSE(latch.is_set());
}

TEST(TimedRequest, ASetLatchNeverStartsTheRequest) {
  LogFile log;
  EngineRuntime runtime(start_system_thread);
  NetworkLatch latch;
  latch.report("earlier");
  // Drops the line that report wrote, so an empty log afterwards shows that timed_request itself
  // wrote nothing.
  log.clear();
  std::atomic<int> started{0};
  EXPECT_EQ(run_on(runtime, timed_request<int>("Track", latch, kLimit, request(0ms, std::nullopt, &started))),
            std::nullopt);
  // The request coroutine is lazy and only runs when awaited, so a set latch leaves its counter at
  // 0.
  EXPECT_EQ(started.load(), 0);
  EXPECT_TRUE(log.lines().empty());
}

// A request that fails with Unavailable once `count` requests have started
// (bounded at 10 s), so that neither fails before both are under way, however
// slow the machine.
asio::awaitable<Result<int>> failing_once_started(std::atomic<int>* started, int count) {
  // Counted first, so the other request's polling loop can see this one under way.
  ++*started;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Polls every 1 ms until `count` requests have started; 10000 rounds of 1 ms bound the wait near
  // 10 s should the other never start.
  for (int i = 0; i < 10000 && started->load() < count; ++i) {
    timer.expires_after(1ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return fail(Error(ErrorKind::kUnavailable, "fake"));
}

// Both requests share the latch and fail with Unavailable, a network kind. The first report sets
// the latch and writes the line, and the second adds none, so the log holds exactly one line.
// Neither answers, so the sum is 0.
TEST(TimedRequest, TwoConcurrentNetworkFailuresWriteOneLine) {
  LogFile log;
  EngineRuntime runtime(start_system_thread);
  NetworkLatch latch;
  std::atomic<int> started{0};
  auto both = [&]() -> asio::awaitable<int> {
    using namespace asio::experimental::awaitable_operators;
    auto track = timed_request<int>("Track", latch, kLimit, failing_once_started(&started, 2));
    auto episode = timed_request<int>("Episode", latch, kLimit, failing_once_started(&started, 2));
    // A failure comes back as nullopt rather than as an exception, so && waits for both requests
    // to end.
    auto [first, second] = co_await (std::move(track) && std::move(episode));
    co_return (first ? 1 : 0) + (second ? 1 : 0);
  };
  EXPECT_EQ(run_on(runtime, both()), 0);
  EXPECT_EQ(started.load(), 2);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(latch.is_set());
}

// The caller goes on at the limit even when the request does not stop; the
// request then ends by itself and its late answer is dropped.
TEST(TimedRequest, ARequestIgnoringCancellationIsLeftBehind) {
  // The runtime and the latch live in an inner scope, so the runtime is destroyed only after the
  // abandoned request ended; the counters outlive it because that request still writes them.
  LogFile log;
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  {
    EngineRuntime runtime(start_system_thread);
    NetworkLatch latch;
    // A 100 ms limit against a 3000 ms request deaf to cancellation: the call returns nullopt
    // after the limit while the request's timer still runs.
    EXPECT_EQ(run_on(runtime, timed_request<int>("Track", latch, 100ms,
                                                 request(3000ms, std::nullopt, &started, true, &ended))),
              std::nullopt);
    EXPECT_EQ(ended.load(), 0);  // the caller did not wait for it
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[spotify] network problem: Track: no answer after 8 s"}));
    // Waits up to 6000 × 10 ms = 60 s for the abandoned request to end on its own.
    for (int i = 0; i < 6000 && ended.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ended.load(), 1);
  }
  EXPECT_EQ(started.load(), 1);
  // The late answer was dropped without adding a line after the timeout line.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[spotify] network problem: Track: no answer after 8 s"}));
}

// An answer and the limit ending together, on the runtime's two threads: the
// caller takes the answer or goes on without it, never both or neither.
TEST(TimedRequest, AnAnswerAtTheLimitIsTakenOrDropped) {
  EngineRuntime runtime(start_system_thread);
  std::atomic<int> started{0};
  // A 1 ms limit against a 1 ms answer, repeated 200 times so that both orders of the race occur.
  // Either result is accepted, but an answer that is taken must be the request's 7.
  for (int i = 0; i < 200; ++i) {
    const std::optional<Result<int>> outcome =
        run_on(runtime, run_with_time_limit(1ms, request(1ms, std::nullopt, &started)));
    if (outcome) {
      ASSERT_TRUE(outcome->has_value());
      EXPECT_EQ(**outcome, 7);
    }
  }
  EXPECT_EQ(started.load(), 200);
}

// Each listed kind is checked against is_network_problem, and error_kind_name labels a failing
// kind in the test output.
TEST(TimedRequest, NetworkKindsAreTheMaskBits) {
  const ErrorKind kNetwork[] = {
      ErrorKind::kCancelled, ErrorKind::kUnknown,     ErrorKind::kDeadlineExceeded, ErrorKind::kAborted,
      ErrorKind::kInternal,  ErrorKind::kUnavailable, ErrorKind::kUnauthenticated};
  const ErrorKind kPlain[] = {ErrorKind::kInvalidArgument,   ErrorKind::kNotFound,
                              ErrorKind::kAlreadyExists,     ErrorKind::kPermissionDenied,
                              ErrorKind::kResourceExhausted, ErrorKind::kFailedPrecondition,
                              ErrorKind::kOutOfRange,        ErrorKind::kUnimplemented,
                              ErrorKind::kDataLoss,          ErrorKind::kDoNotUse};
  for (ErrorKind kind : kNetwork) EXPECT_TRUE(is_network_problem(kind)) << error_kind_name(kind);
  for (ErrorKind kind : kPlain) EXPECT_FALSE(is_network_problem(kind)) << error_kind_name(kind);
}

}  // namespace
}  // namespace qs
