#include "session/http/http_rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace qs {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  DomainRateLimiter::Clock function() {
    return [this] { return now; };
  }
};

TEST(DomainRateLimiter, BurstOf300ThenOneCellEvery100Milliseconds) {
  ManualClock clock;
  DomainRateLimiter limiter(clock.function());
  for (int i = 0; i < 300; ++i) ASSERT_EQ(limiter.check("example.com"), std::nullopt) << i;

  // The 301st within the same instant must wait the emission interval.
  EXPECT_EQ(limiter.check("example.com"), std::optional<std::chrono::nanoseconds>(100ms));
  clock.now += 99ms;
  EXPECT_EQ(limiter.check("example.com"), std::optional<std::chrono::nanoseconds>(1ms));
  clock.now += 1ms;
  EXPECT_EQ(limiter.check("example.com"), std::nullopt);
  EXPECT_TRUE(limiter.check("example.com").has_value());
  // Other domains have their own budget.
  EXPECT_EQ(limiter.check("other.net"), std::nullopt);
}

TEST(DomainRateLimiter, IdleDomainRegainsItsWholeBurst) {
  ManualClock clock;
  DomainRateLimiter limiter(clock.function());
  for (int i = 0; i < 300; ++i) ASSERT_EQ(limiter.check("a.b"), std::nullopt);
  ASSERT_TRUE(limiter.check("a.b").has_value());
  clock.now += 30s;
  for (int i = 0; i < 300; ++i) ASSERT_EQ(limiter.check("a.b"), std::nullopt) << i;
  EXPECT_TRUE(limiter.check("a.b").has_value());
}

TEST(DomainRateLimiter, RefusalLeavesTheBudgetUnchanged) {
  ManualClock clock;
  DomainRateLimiter limiter(clock.function());
  for (int i = 0; i < 300; ++i) ASSERT_EQ(limiter.check("k"), std::nullopt);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(limiter.check("k").has_value());
  clock.now += 100ms;
  EXPECT_EQ(limiter.check("k"), std::nullopt);
}

// Each look of this clock is 30 s after the one before, so every check finds
// its domain's whole burst free. The first check is held just after it reads
// the clock, until a second check from another thread has gone (or 200 ms):
// had the second taken its cell meanwhile, at its later time, the first would
// find its own time 30 s behind the budget and be refused.
TEST(DomainRateLimiter, AChecksTimeIsReadInTurnWithOtherThreadsChecks) {
  std::atomic<int> looks{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool first_reading = false;
  bool second_done = false;
  DomainRateLimiter limiter([&] {
    const int look = looks.fetch_add(1);
    if (look == 1) {
      std::unique_lock lock(mutex);
      first_reading = true;
      changed.notify_all();
      changed.wait_for(lock, 200ms, [&] { return second_done; });
    }
    return std::chrono::steady_clock::time_point(30s * look);
  });

  std::future<std::optional<std::chrono::nanoseconds>> first =
      std::async(std::launch::async, [&] { return limiter.check("example.com"); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return first_reading; });
  }
  std::future<std::optional<std::chrono::nanoseconds>> second = std::async(std::launch::async, [&] {
    std::optional<std::chrono::nanoseconds> wait = limiter.check("example.com");
    std::lock_guard lock(mutex);
    second_done = true;
    changed.notify_all();
    return wait;
  });
  EXPECT_EQ(first.get(), std::nullopt);
  EXPECT_EQ(second.get(), std::nullopt);
}

TEST(RateLimitDomainKey, LastTwoLabels) {
  const struct {
    const char* host;
    const char* key;
  } cases[] = {
      {"api.example.com", "example.com"},
      {"a.b.cdn.example.com", "example.com"},
      {"example.com", "example.com"},
      {"localhost", "localhost"},
      {"127.0.0.1", "0.1"},
      {"", ""},
      {"[::1]", "[::1]"},
      {"example.com.", "com."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(rate_limit_domain_key(c.host), c.key);
  }
}

}  // namespace
}  // namespace qs
