#include "playback/fetch/request_failures.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

using namespace std::chrono_literals;
using Clock = RequestFailures::Clock;

TEST(RequestFailures, WaitsDoubleUntilTheRunIsTooLong) {
  AudioFetchParams params = AudioFetchParams::get();
  params.failed_requests_limit = 9;
  const Clock::time_point start{};
  RequestFailures failures;
  // Each failure one second after the last; the 8th is past the 5 s ceiling.
  const std::chrono::milliseconds expected[] = {100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms, 5000ms};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Clock::time_point now = start + std::chrono::seconds(i);
    EXPECT_EQ(failures.record_failure(now - 100ms, now, params), std::optional<std::chrono::nanoseconds>(expected[i]))
        << i;
  }
  EXPECT_EQ(failures.record_failure(start + 9s, start + 9s, params), std::nullopt);  // the 9th
  EXPECT_EQ(failures.count(), 9u);
}

TEST(RequestFailures, GivesUpAtTheCountOrTheTimeLimitAndBytesStartANewRun) {
  const AudioFetchParams& params = AudioFetchParams::get();
  const Clock::time_point start{};
  RequestFailures failures;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(failures.record_failure(start, start, params)) << i;
  EXPECT_FALSE(failures.record_failure(start, start, params));  // the 6th

  failures.record_progress();
  EXPECT_TRUE(failures.record_failure(start + 1s, start + 2s, params));
  // Measured from the start of the run's first request.
  EXPECT_EQ(failures.failing_for(start + 31s), 30s);
  EXPECT_FALSE(failures.record_failure(start + 20s, start + 31s, params));
}

TEST(RequestFailures, AStalledServerIsGivenUpBeforeATryWouldEndPastTheLimit) {
  const AudioFetchParams& params = AudioFetchParams::get();
  const Clock::time_point start{};
  RequestFailures failures;
  // Each try fails only at the transport's 10 s speed floor: a third one
  // would end about 30.3 s into the run, so the second failure gives up.
  EXPECT_TRUE(failures.record_failure(start, start + 10s, params));
  EXPECT_FALSE(failures.record_failure(start + 10100ms, start + 20100ms, params));
}

}  // namespace
}  // namespace qs
