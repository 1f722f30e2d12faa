#include "playback/fetch/download_urls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qs {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// One URL asked again as soon as each wait allows, every request failing 10 ms
// after it goes out; gives the waits.
std::vector<nanoseconds> run_of(DownloadUrls& urls, DownloadUrls::Clock::time_point& now, int count,
                                std::optional<RateLimitAnswer> rate_limit = std::nullopt,
                                Listening listening = Listening::kSomeone) {
  std::vector<nanoseconds> waits;
  for (int i = 0; i < count; ++i) {
    const std::optional<DownloadUrls::Choice> choice = urls.choose(now, listening);
    EXPECT_TRUE(choice);
    now += 10ms;
    urls.failed(choice->url, now, UrlFailureKind::kRefused, rate_limit);
    const std::optional<DownloadUrls::Clock::time_point> next = urls.next_ask(now, listening);
    EXPECT_TRUE(next);
    waits.push_back(*next - now);
    now = *next;
  }
  return waits;
}

TEST(DownloadUrls, AURLsWaitsDoubleToTheCeilingAndNeverGiveUp) {
  DownloadUrls urls("http://cdn/a", AudioFetchParams::get());
  DownloadUrls::Clock::time_point now{};
  // Past its allowance of 10 s too: alone in its list, it is not given up.
  const std::vector<nanoseconds> expected = {100ms, 200ms, 400ms, 800ms, 1600ms, 2s, 2s, 2s, 2s, 2s, 2s, 2s};
  EXPECT_EQ(run_of(urls, now, 12), expected);
  EXPECT_EQ(urls.failures(0), 12u);
}

// While nobody listens the waits double on to 30 s; the moment someone
// does, the same failures' short back-off holds: a URL whose last failure
// is 2 s old is asked at once.
TEST(DownloadUrls, WhileNobodyListensTheWaitsDoubleOnAndSomeoneListeningEndsThem) {
  DownloadUrls urls("http://cdn/a", AudioFetchParams::get());
  DownloadUrls::Clock::time_point now{};
  const std::vector<nanoseconds> expected = {100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms,
                                             6400ms, 12800ms, 25600ms, 30s, 30s};
  std::vector<nanoseconds> waits = run_of(urls, now, 10, std::nullopt, Listening::kNobody);
  // The last wait, from the last failure on, is left to run.
  const std::optional<DownloadUrls::Choice> unasked = urls.choose(now, Listening::kNobody);
  ASSERT_TRUE(unasked);
  now += 10ms;
  urls.failed(unasked->url, now, UrlFailureKind::kRefused);
  waits.push_back(*urls.next_ask(now, Listening::kNobody) - now);
  EXPECT_EQ(waits, expected);

  EXPECT_EQ(urls.next_ask(now, Listening::kSomeone), now + 2s);
  now += 2500ms;
  EXPECT_EQ(urls.next_ask(now, Listening::kSomeone), now);
  EXPECT_TRUE(urls.choose(now, Listening::kSomeone));
}

TEST(DownloadUrls, BytesOrAQuietSpellStartANewRun) {
  DownloadUrls urls("http://cdn/a", AudioFetchParams::get());
  DownloadUrls::Clock::time_point now{};
  run_of(urls, now, 5);
  urls.brought_bytes(0);
  EXPECT_EQ(run_of(urls, now, 2), (std::vector<nanoseconds>{100ms, 200ms}));

  // Nobody asked for 3 s after the last wait ended: the next failure is the
  // first of a new run. Asked again within 2 s, it is not.
  now += 3s;
  EXPECT_EQ(run_of(urls, now, 2), (std::vector<nanoseconds>{100ms, 200ms}));
  now += 1900ms;
  EXPECT_EQ(run_of(urls, now, 1), (std::vector<nanoseconds>{400ms}));
}

TEST(DownloadUrls, A429WaitsASecondOrWhatTheServiceAsks) {
  DownloadUrls urls("http://cdn/a", AudioFetchParams::get());
  DownloadUrls::Clock::time_point now{};
  // "Retry-After: 0" and no wait at all are waited out alike, then the
  // ordinary doubling takes over.
  EXPECT_EQ(run_of(urls, now, 3, RateLimitAnswer{0ms}), (std::vector<nanoseconds>{1s, 1s, 1s}));
  EXPECT_EQ(run_of(urls, now, 3, RateLimitAnswer{}), (std::vector<nanoseconds>{1s, 1600ms, 2s}));
  urls.brought_bytes(0);
  EXPECT_EQ(run_of(urls, now, 1, RateLimitAnswer{3s}), (std::vector<nanoseconds>{3s}));
  // An ordinary failure in between keeps its own, shorter wait.
  EXPECT_EQ(run_of(urls, now, 1), (std::vector<nanoseconds>{200ms}));
}

// One step of a download over a list, at a time from the start.
struct UrlStep {
  enum Kind { kChoose, kFail, kBytes };
  milliseconds at;
  Kind kind;
  std::size_t url;  // kChoose: the URL expected
  UrlFailureKind failure = UrlFailureKind::kRefused;
  bool fresh_connection = false;  // kChoose: expected
};

struct ChoiceCase {
  const char* name;
  std::size_t urls;
  std::size_t answered;  // the open's
  std::vector<bool> failed_for_good;
  milliseconds allowance;
  std::vector<UrlStep> steps;
};

const ChoiceCase kChoiceCases[] = {
    {"the URL that answered the open, for as long as it serves", 3, 1, {}, 10s,
     {{0ms, UrlStep::kChoose, 1}, {10ms, UrlStep::kBytes, 1}, {20ms, UrlStep::kChoose, 1}}},
    {"after a failure the next URL, at once, and it stays", 3, 0, {}, 10s,
     {{0ms, UrlStep::kChoose, 0}, {10ms, UrlStep::kFail, 0}, {10ms, UrlStep::kChoose, 1},
      {20ms, UrlStep::kBytes, 1}, {500ms, UrlStep::kChoose, 1}}},
    {"round again from the end of the list", 3, 2, {}, 10s,
     {{0ms, UrlStep::kChoose, 2}, {10ms, UrlStep::kFail, 2}, {10ms, UrlStep::kChoose, 0}}},
    {"none may be asked yet: the one whose back-off ends first", 2, 0, {}, 10s,
     {{0ms, UrlStep::kChoose, 0}, {0ms, UrlStep::kFail, 0}, {0ms, UrlStep::kChoose, 1}, {0ms, UrlStep::kFail, 1},
      {0ms, UrlStep::kChoose, 1}, {0ms, UrlStep::kFail, 1}, {50ms, UrlStep::kChoose, 0}}},
    {"a URL that failed for good in the open is never asked", 2, 1, {true, false}, 10s,
     {{0ms, UrlStep::kChoose, 1}, {10ms, UrlStep::kFail, 1}, {10ms, UrlStep::kChoose, 1}, {20ms, UrlStep::kFail, 1},
      {30ms, UrlStep::kChoose, 1}}},
    {"after a broken transfer, a connection of its own once", 1, 0, {}, 10s,
     {{0ms, UrlStep::kChoose, 0}, {10ms, UrlStep::kFail, 0, UrlFailureKind::kBroken},
      {200ms, UrlStep::kChoose, 0, UrlFailureKind::kRefused, true}, {300ms, UrlStep::kFail, 0},
      {600ms, UrlStep::kChoose, 0, UrlFailureKind::kRefused, false}}},
    // Allowances of a second: URL 0's run began at 0, so at 1.2 s it is passed
    // over; at 1.6 s URL 1's has run out too, and both start a new one.
    {"a URL failing past its allowance is passed over while another may be asked", 2, 0, {}, 1s,
     {{0ms, UrlStep::kChoose, 0}, {0ms, UrlStep::kFail, 0}, {0ms, UrlStep::kChoose, 1}, {10ms, UrlStep::kBytes, 1},
      {500ms, UrlStep::kChoose, 1}, {500ms, UrlStep::kFail, 1}, {500ms, UrlStep::kChoose, 0},
      {500ms, UrlStep::kFail, 0}, {1200ms, UrlStep::kChoose, 1}, {1200ms, UrlStep::kFail, 1},
      {1600ms, UrlStep::kChoose, 1}, {1600ms, UrlStep::kFail, 1}, {1600ms, UrlStep::kChoose, 0}}},
};

TEST(DownloadUrls, AsksTheURLThatServedUntilItFailsThenTheNext) {
  for (const ChoiceCase& c : kChoiceCases) {
    SCOPED_TRACE(c.name);
    AudioFetchParams params = AudioFetchParams::get();
    params.first_response_timeout = c.allowance;
    std::vector<std::string> list;
    for (std::size_t i = 0; i < c.urls; ++i) list.push_back("http://cdn/" + std::to_string(i));
    DownloadUrls urls(list, c.answered, c.failed_for_good, params);
    const DownloadUrls::Clock::time_point start{};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const UrlStep& step = c.steps[i];
      switch (step.kind) {
        case UrlStep::kChoose: {
          const std::optional<DownloadUrls::Choice> choice = urls.choose(start + step.at, Listening::kSomeone);
          ASSERT_TRUE(choice);
          EXPECT_EQ(choice->url, step.url);
          EXPECT_EQ(urls.current(), step.url);
          EXPECT_EQ(choice->fresh_connection, step.fresh_connection);
          break;
        }
        case UrlStep::kFail: urls.failed(step.url, start + step.at, step.failure); break;
        case UrlStep::kBytes: urls.brought_bytes(step.url); break;
      }
    }
  }
}

TEST(DownloadUrls, NoneIsLeftOnceEveryURLFailedForGood) {
  DownloadUrls urls({"http://cdn/0", "http://cdn/1"}, 0, {false, true}, AudioFetchParams::get());
  const DownloadUrls::Clock::time_point now{};
  urls.failed(0, now, UrlFailureKind::kForGood);
  EXPECT_FALSE(urls.choose(now, Listening::kSomeone));
  EXPECT_FALSE(urls.next_ask(now, Listening::kSomeone));
}

}  // namespace
}  // namespace qs
