#include "playback/fetch/link_times.h"

#include <gtest/gtest.h>

#include <functional>

namespace qs {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kFloor = 1s;
constexpr std::chrono::nanoseconds kFallback = 500ms;  // a time to first byte measured elsewhere

struct LimitCase {
  const char* name;
  std::function<void(LinkTimes&)> learn;
  std::chrono::nanoseconds setup;
  std::chrono::nanoseconds head;
};

const LimitCase kLimitCases[] = {
    // The time to first byte measured elsewhere spans a set-up where its
    // samples had one: it bounds either.
    {"nothing measured", [](LinkTimes&) {}, 1500ms, 1500ms},
    // A set-up is allowed three round trips, a head taking at least one.
    {"fast heads: the floor", [](LinkTimes& t) { t.head_took(10ms); }, kFloor, kFloor},
    // No limit passes the transport's speed floor, which ends a transfer
    // silent for 10 s whatever its caller allows.
    {"a head 1.5 s late is a sample", [](LinkTimes& t) { t.head_took(1500ms); }, 10s, 4500ms},
    {"a head 5 s late: the transport's ceiling", [](LinkTimes& t) { t.head_took(5s); }, 10s, 10s},
    {"two heads: their mean", [](LinkTimes& t) { t.head_took(10ms); t.head_took(1500ms); }, 6795ms, 2265ms},
    {"four heads: the median of the latest three",
     [](LinkTimes& t) { for (std::chrono::nanoseconds head : {5000ms, 1500ms, 10ms, 2000ms}) t.head_took(head); }, 10s, 4500ms},
    // A new connection's set-up is its own sample, not the head's.
    {"a set-up of two round trips of 600 ms",
     [](LinkTimes& t) { t.setup_took(1200ms); t.head_took(600ms); t.head_took(600ms); }, 3600ms, 1800ms},
    {"an answer that made its connection",
     [](LinkTimes& t) {
       const auto started = std::chrono::steady_clock::time_point{} + 1h;
       t.answered(ExchangeProgress{started, started + 1200ms, started + 1800ms, true});
     },
     3600ms, 1800ms},
    {"an answer over a ready connection",
     [](LinkTimes& t) {
       const auto started = std::chrono::steady_clock::time_point{} + 1h;
       t.answered(ExchangeProgress{started, started + 1ms, started + 601ms, false});
     },
     5400ms, 1800ms},
    // A try let go at its limit: the next limit of its kind at least doubles,
    // until a sample of that kind comes.
    {"a head silent at its limit", [](LinkTimes& t) { t.head_took(10ms); t.head_silent(1s); }, kFloor, 2s},
    {"silent twice", [](LinkTimes& t) { t.head_took(10ms); t.head_silent(1s); t.head_silent(2s); }, kFloor, 4s},
    {"silent six times: the transport's ceiling",
     [](LinkTimes& t) { for (std::chrono::nanoseconds limit : {1s, 2s, 4s, 8s, 16s, 32s}) t.head_silent(limit); }, 1500ms,
     10s},
    {"a sample after a silence",
     [](LinkTimes& t) { t.head_took(10ms); t.head_silent(1s); t.head_took(1500ms); }, 6795ms, 2265ms},
    {"a set-up silent at its limit", [](LinkTimes& t) { t.head_took(10ms); t.setup_silent(1s); }, 2s, kFloor},
};

TEST(LinkTimes, LimitsLearnFromHeadsLateHeadsAndSilences) {
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    LinkTimes times;
    c.learn(times);
    const LinkTimes::Limits limits = times.limits(kFloor, kFallback);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(limits.setup),
              std::chrono::duration_cast<std::chrono::milliseconds>(c.setup));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(limits.head),
              std::chrono::duration_cast<std::chrono::milliseconds>(c.head));
  }
}

}  // namespace
}  // namespace qs
