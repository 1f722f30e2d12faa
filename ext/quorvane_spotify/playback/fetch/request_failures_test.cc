#include "playback/fetch/request_failures.h"

#include <gtest/gtest.h>

#include <vector>

namespace qs {
namespace {

using namespace std::chrono_literals;
using Clock = RequestFailures::Clock;
using std::chrono::nanoseconds;

// Each failure is asked again as soon as its wait allows; gives the waits.
std::vector<nanoseconds> run_of(RequestFailures& failures, Clock::time_point& now, int count,
                                std::optional<RateLimitAnswer> rate_limit = std::nullopt) {
  std::vector<nanoseconds> waits;
  for (int i = 0; i < count; ++i) {
    const nanoseconds wait = failures.record_failure(now, now + 10ms, AudioFetchParams::get(), rate_limit);
    waits.push_back(wait);
    now += 10ms + wait;
  }
  return waits;
}

TEST(RequestFailures, WaitsDoubleToTheCeilingAndNeverGiveUp) {
  RequestFailures failures;
  Clock::time_point now{};
  const std::vector<nanoseconds> expected = {100ms, 200ms, 400ms, 800ms, 1600ms, 2s, 2s, 2s, 2s, 2s};
  EXPECT_EQ(run_of(failures, now, 10), expected);
  EXPECT_EQ(failures.count(), 10u);
}

TEST(RequestFailures, BytesOrAQuietSpellStartANewRun) {
  RequestFailures failures;
  Clock::time_point now{};
  run_of(failures, now, 5);
  failures.record_progress();
  EXPECT_EQ(run_of(failures, now, 2), (std::vector<nanoseconds>{100ms, 200ms}));

  // Nobody asked for 3 s after the last wait ended: the next failure is the
  // first of a new run. Asked again within 2 s, it is not.
  now += 3s;
  EXPECT_EQ(run_of(failures, now, 2), (std::vector<nanoseconds>{100ms, 200ms}));
  now += 1900ms;
  EXPECT_EQ(run_of(failures, now, 1), (std::vector<nanoseconds>{400ms}));
}

TEST(RequestFailures, A429WaitsASecondOrWhatTheServiceAsks) {
  RequestFailures failures;
  Clock::time_point now{};
  // "Retry-After: 0" and no wait at all are waited out alike, then the
  // ordinary doubling takes over.
  EXPECT_EQ(run_of(failures, now, 3, RateLimitAnswer{0ms}), (std::vector<nanoseconds>{1s, 1s, 1s}));
  EXPECT_EQ(run_of(failures, now, 3, RateLimitAnswer{}), (std::vector<nanoseconds>{1s, 1600ms, 2s}));
  failures.record_progress();
  EXPECT_EQ(run_of(failures, now, 1, RateLimitAnswer{3s}), (std::vector<nanoseconds>{3s}));
  // An ordinary failure in between keeps its own, shorter wait.
  EXPECT_EQ(run_of(failures, now, 1), (std::vector<nanoseconds>{200ms}));
}

struct LastTryCase {
  const char* name;
  nanoseconds wait;             // the back-off's own
  nanoseconds failed_before;    // the failure, before the reader's limit
  nanoseconds first_byte_time;  // measured; zero before any sample
  nanoseconds expected;
};

const LastTryCase kLastTryCases[] = {
    {"no sample yet: 250 ms before the limit", 2s, 1s, 0ms, 750ms},
    {"a fast link: still 250 ms", 2s, 1s, 50ms, 750ms},
    {"answers 500 ms late: a second before the limit", 2s, 2500ms, 500ms, 1500ms},
    {"answers 500 ms late, failed 1.5 s before the limit", 2s, 1500ms, 500ms, 500ms},
    {"a wait that ends before the last try keeps its length", 400ms, 3s, 500ms, 400ms},
    {"a failure after the last try keeps its wait", 2s, 800ms, 500ms, 2s},
};

// The try before a waiting reader's limit leaves room for its answer: twice
// the measured time to first byte, at least 250 ms.
TEST(RequestFailures, TheLastTryComesEarlyEnoughForItsAnswer) {
  for (const LastTryCase& c : kLastTryCases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point deadline = Clock::time_point{} + 100s;
    EXPECT_EQ(wait_for_last_try(c.wait, deadline - c.failed_before, deadline, c.first_byte_time,
                                AudioFetchParams::get()),
              c.expected);
  }
}

}  // namespace
}  // namespace qs
