/*
 * Table tests for rate_limit_delay at a fixed clock, a check of its debug line for waits outside
 * the limit, and table tests for parse_rfc3339_unix_ms. The rate tables cover each header's
 * accepted and refused forms, names in any case, the first of repeated values, the fixed priority
 * (X-RateLimit-Next, then Fastly-RateLimit-Reset, then Retry-After) whatever the header order, and
 * values at the 64-bit edges.
 */
#include "session/http/http_rate_limit_delay.h"

#include <gtest/gtest.h>

#include "session/ids/rfc3339_time.h"
#include "testkit/log_capture.h"

namespace qs {
namespace {

using std::chrono::milliseconds;

// 2024-05-01T12:00:00Z in Unix milliseconds (19844 days since 1970-01-01).
constexpr std::int64_t kNow = 1714564800000;

// One header list and the wait it must produce; nullopt means no wait is taken.
struct DelayCase {
  const char* name;
  HttpHeaders headers;
  std::optional<milliseconds> wait;
};

TEST(RateLimitDelay, HeaderTable) {
  // Edge rows: 10 s (10,000 ms) equals the limit and is accepted, while 11 s is refused. INT64_MAX
  // seconds overflows when multiplied by 1000 and saturates, so it is refused as too long. One
  // past INT64_MAX fails to parse. The fastly value 1714564799999 is 1 ms before kNow, so the wait
  // is -1 and refused.
  const DelayCase cases[] = {
      {"none", {}, std::nullopt},
      {"retry-after 1", {{"Retry-After", "1"}}, milliseconds(1000)},
      {"retry-after 0", {{"retry-after", "0"}}, milliseconds(0)},
      {"retry-after +3", {{"Retry-After", "+3"}}, milliseconds(3000)},
      {"retry-after 10", {{"RETRY-AFTER", "10"}}, milliseconds(10000)},
      {"retry-after 11", {{"Retry-After", "11"}}, std::nullopt},
      {"retry-after -3", {{"Retry-After", "-3"}}, std::nullopt},
      {"retry-after 3s", {{"Retry-After", "3s"}}, std::nullopt},
      {"retry-after lone sign", {{"Retry-After", "+"}}, std::nullopt},
      {"retry-after empty", {{"Retry-After", ""}}, std::nullopt},
      {"retry-after +-3", {{"Retry-After", "+-3"}}, std::nullopt},
      {"retry-after blank", {{"Retry-After", " 3"}}, std::nullopt},
      {"retry-after http-date", {{"Retry-After", "Wed, 01 May 2024 12:00:05 GMT"}}, std::nullopt},
      {"retry-after overflow", {{"Retry-After", "9223372036854775807"}}, std::nullopt},
      {"retry-after out of 64 bits", {{"Retry-After", "9223372036854775808"}}, std::nullopt},
      {"first value of a repeated header", {{"Retry-After", "2"}, {"Retry-After", "5"}}, milliseconds(2000)},
      {"fastly now+4000", {{"Fastly-RateLimit-Reset", "1714564804000"}}, milliseconds(4000)},
      {"fastly past", {{"Fastly-RateLimit-Reset", "1714564799999"}}, std::nullopt},
      {"fastly huge negative", {{"Fastly-RateLimit-Reset", "-9223372036854775808"}}, std::nullopt},
      {"next +2.5 s", {{"X-RateLimit-Next", "2024-05-01T12:00:02.5Z"}}, milliseconds(2500)},
      {"next with offset", {{"X-RateLimit-Next", "2024-05-01T14:00:07+02:00"}}, milliseconds(7000)},
      {"next in the past", {{"X-RateLimit-Next", "2024-05-01T11:59:59Z"}}, std::nullopt},
      {"next without offset", {{"X-RateLimit-Next", "2024-05-01T12:00:02"}}, std::nullopt},
      // The first header present decides, usable or not.
      {"bad next hides retry-after", {{"Retry-After", "1"}, {"X-RateLimit-Next", "soon"}}, std::nullopt},
      {"next before fastly", {{"Fastly-RateLimit-Reset", "1714564801000"}, {"X-RateLimit-Next", "2024-05-01T12:00:03Z"}},
       milliseconds(3000)},
      {"fastly before retry-after", {{"Retry-After", "1"}, {"Fastly-RateLimit-Reset", "x"}}, std::nullopt},
      {"control byte makes it unusable", {{"Retry-After", std::string("1\x01", 2)}}, std::nullopt},
  };
  // Every row is evaluated at the same clock, kNow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rate_limit_delay(c.headers, kNow), c.wait);
  }
}

// 1714564797500 is 2,500 ms before kNow and is logged as -2 seconds after truncation. The
// unparsable "x" gives no wait and no line, so exactly two messages are expected.
TEST(RateLimitDelay, ReportsAWaitOverTheLimitInWholeSignedSeconds) {
  testkit::LogCapture capture;
  EXPECT_EQ(rate_limit_delay({{"Retry-After", "11"}}, kNow), std::nullopt);
  EXPECT_EQ(rate_limit_delay({{"Fastly-RateLimit-Reset", "1714564797500"}}, kNow), std::nullopt);
  EXPECT_EQ(rate_limit_delay({{"Retry-After", "x"}}, kNow), std::nullopt);
  const std::vector<std::string> expected = {"Waiting 11 seconds would exceed 10 second limit",
                                             "Waiting -2 seconds would exceed 10 second limit"};
  EXPECT_EQ(capture.messages("brackmoor_core::http_client"), expected);
}

// The accepted rows include lower-case 't' and 'z', a space separator, and a negative offset
// (-00:30 adds 1,800,000 ms). Extra fraction digits are cut to milliseconds (.123456 gives 123), a
// leap day is valid, and pre-epoch instants are negative. The refused rows are Feb 29 in 2023,
// hour 24, a bare dot, missing seconds, an offset without a colon, and a trailing space.
TEST(Rfc3339Time, ParsesInstantsWithOffsets) {
  const struct {
    const char* text;
    std::optional<std::int64_t> unix_ms;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-05-01T12:00:00Z", kNow},
      {"2024-05-01t12:00:00.123456z", kNow + 123},
      {"2024-05-01 12:00:00-00:30", kNow + 1800000},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T12:00:00.Z", std::nullopt},
      {"2024-05-01T12:00Z", std::nullopt},
      {"2024-05-01T12:00:00+0200", std::nullopt},
      {"2024-05-01T12:00:00Z ", std::nullopt},
  };
  // Each text is parsed on its own, so a failure names the row that broke.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339_unix_ms(c.text), c.unix_ms);
  }
}

}  // namespace
}  // namespace qs
