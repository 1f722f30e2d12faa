/*
 * Replays scripted per-URL events (asks, failures, 429s and lasting failures) into a fresh
 * CdnUrlClocks for each case of a table, then reads back when each URL may be asked next. Each ask
 * is first checked with may_ask and then recorded with asked. Failures go to failed_for_now, with
 * or without a 429 answer, or to failed_for_good. The next asks are compared as text, and may_ask
 * must agree with them at the same moment. A second test checks the time that asked returns and
 * the failure counts.
 */
#include "playback/fetch/cdn_url_clocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qs {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// What befalls one URL at one time, counted from the start.
struct UrlEvent {
  // A kAsked event must be allowed at its time, so each table has to respect the back-offs it
  // tests.
  enum Kind { kAsked, kFailed, kRateLimited, kFailedForGood };
  milliseconds at;
  std::size_t url;
  Kind kind;
  // Left empty, the 429 is passed on with no demanded wait, which the table expects to wait out
  // the 1 s floor.
  std::optional<milliseconds> demanded{};  // kRateLimited: what the 429 asked for
};

// When each URL may be asked next after the events, from the start; nothing:
// never again.
using NextAsks = std::vector<std::optional<milliseconds>>;

struct ClockCase {
  const char* name;
  std::vector<UrlEvent> events;
  milliseconds now;  // when the next asks are read
  // Holds one entry per URL, and its size also sets how many URLs the clocks hold.
  NextAsks expected;
};

// Every failure comes as the request goes out, as a refusal does.
std::vector<UrlEvent> refused_at(std::size_t url, std::vector<milliseconds> times) {
  // Each refusal is an ask and a failure at the same instant, so each back-off runs from the ask.
  // With refusals at 0, 100 and 300 ms, the waits are 100, 200 and 400 ms, and the next ask is 700
  // ms.
  std::vector<UrlEvent> events;
  for (const milliseconds at : times) {
    events.push_back({at, url, UrlEvent::kAsked});
    events.push_back({at, url, UrlEvent::kFailed});
  }
  return events;
}

// Events replay in list order, not time order, so the second list always follows the first.
std::vector<UrlEvent> joined(std::vector<UrlEvent> a, const std::vector<UrlEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The defaults: back-off from 100 ms doubling to 2 s, a 429 at least 1 s, an
// allowance of 10 s from each URL's first request.
const ClockCase kClockCases[] = {
    {"never asked: at once", {}, 0ms, {0ms, 0ms}},
    {"a refusing URL's own back-off doubles to its ceiling",
     refused_at(0, {0ms, 100ms, 300ms, 700ms, 1500ms, 3100ms}), 3100ms, {5100ms, 3100ms}},
    {"its last try comes before its allowance, then no more",
     refused_at(0, {0ms, 100ms, 300ms, 700ms, 1500ms, 3100ms, 5100ms, 7100ms, 9100ms}), 9100ms, {std::nullopt, 9100ms}},
    {"another URL's failures leave a URL's pace alone",
     joined(refused_at(0, {0ms, 100ms, 300ms}), refused_at(1, {300ms})), 300ms, {700ms, 400ms}},
    {"a silence past the hedge limit backs off as a refusal",
     {{0ms, 0, UrlEvent::kAsked}, {1000ms, 0, UrlEvent::kFailed}}, 1000ms, {1100ms, 1000ms}},
    {"a silent try that then fails counts twice",
     {{0ms, 0, UrlEvent::kAsked}, {1000ms, 0, UrlEvent::kFailed}, {1050ms, 0, UrlEvent::kFailed}}, 1050ms,
     {1250ms, 1050ms}},
    {"a later failure never cuts a 429's wait short",
     {{0ms, 0, UrlEvent::kAsked}, {0ms, 0, UrlEvent::kAsked}, {0ms, 0, UrlEvent::kRateLimited, 3s},
      {500ms, 0, UrlEvent::kFailed}},
     500ms, {3000ms, 500ms}},
    {"a 429 asking for no wait: the floor",
     {{0ms, 0, UrlEvent::kAsked}, {0ms, 0, UrlEvent::kRateLimited, 0ms}}, 0ms, {1000ms, 0ms}},
    {"a 429 asking for 3 s: its own wait; the other URL at once",
     {{0ms, 0, UrlEvent::kAsked}, {0ms, 0, UrlEvent::kRateLimited, 3s}}, 0ms, {3000ms, 0ms}},
    {"a 429 asking for 10 s at once: never again; the other URL keeps its pace",
     joined({{0ms, 0, UrlEvent::kAsked}, {0ms, 0, UrlEvent::kRateLimited, 10s}}, refused_at(1, {0ms, 100ms})), 100ms,
     {std::nullopt, 300ms}},
    {"an allowance runs from the URL's own first request",
     joined(refused_at(0, {0ms}), refused_at(1, {8000ms, 8100ms, 8300ms, 8700ms, 9500ms, 11100ms})), 11100ms,
     {std::nullopt, 13100ms}},
    {"no ask once the allowance has run out, whatever the back-off",
     {{0ms, 0, UrlEvent::kAsked}}, 10000ms, {std::nullopt, 10000ms}},
    {"a lasting failure: never again", {{0ms, 0, UrlEvent::kAsked}, {0ms, 0, UrlEvent::kFailedForGood}}, 0ms,
     {std::nullopt, 0ms}},
};

// Rendered as text so that a mismatch prints "never" rather than an empty optional.
std::string shown(const std::optional<milliseconds>& at) {
  return at ? std::to_string(at->count()) + " ms" : "never";
}

TEST(CdnUrlClocks, KeepEachURLsBackOffAndAllowance) {
  // A default time_point is the origin; every event time and expected value is an offset from it.
  const CdnUrlClocks::Clock::time_point start{};
  for (const ClockCase& c : kClockCases) {
    SCOPED_TRACE(c.name);
    CdnUrlClocks clocks(c.expected.size(), AudioFetchParams::get());
    for (const UrlEvent& event : c.events) {
      const auto at = start + event.at;
      switch (event.kind) {
        case UrlEvent::kAsked:
          ASSERT_TRUE(clocks.may_ask(event.url, at, Listening::kSomeone)) << event.at.count();
          (void)clocks.asked(event.url, at);
          break;
        case UrlEvent::kFailed: clocks.failed_for_now(event.url, at); break;
        case UrlEvent::kRateLimited: clocks.failed_for_now(event.url, at, RateLimitAnswer{event.demanded}); break;
        case UrlEvent::kFailedForGood: clocks.failed_for_good(event.url); break;
      }
    }
    for (std::size_t url = 0; url < c.expected.size(); ++url) {
      SCOPED_TRACE(url);
      const std::optional<CdnUrlClocks::Clock::time_point> next = clocks.next_ask(url, start + c.now, Listening::kSomeone);
      std::optional<milliseconds> got;
      // An empty result stays empty, meaning the URL is never asked again.
      if (next) got = std::chrono::duration_cast<milliseconds>(*next - start);
      EXPECT_EQ(shown(got), shown(c.expected[url]));
      // may_ask holds exactly when a next ask exists and is not later than now.
      EXPECT_EQ(clocks.may_ask(url, start + c.now, Listening::kSomeone), got && *got <= c.now);
    }
  }
}

// asked returns when the allowance of the URL's run ends, 10 s after the run's first request. The
// first ask at 500 ms gives 10 500 ms, and a later ask at 4 s after a failure keeps that end. URL
// 1's first ask at 4 s gives 14 s.
TEST(CdnUrlClocks, EveryTrysWaitEndsAtItsURLsAllowance) {
  const CdnUrlClocks::Clock::time_point start{};
  CdnUrlClocks clocks(2, AudioFetchParams::get());
  EXPECT_FALSE(clocks.asked_yet(0));
  EXPECT_EQ(clocks.asked(0, start + 500ms), start + 10500ms);
  EXPECT_TRUE(clocks.asked_yet(0));
  clocks.failed_for_now(0, start + 600ms);
  EXPECT_EQ(clocks.asked(0, start + 4s), start + 10500ms);
  EXPECT_EQ(clocks.asked(1, start + 4s), start + 14s);
  EXPECT_EQ(clocks.failures(0), 1u);
  EXPECT_EQ(clocks.failures(1), 0u);
}

}  // namespace
}  // namespace qs
