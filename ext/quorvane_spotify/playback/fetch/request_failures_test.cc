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

}  // namespace
}  // namespace qs
