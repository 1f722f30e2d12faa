/*
 * Pins Date conversions through calendar_of, which copies every part of a Date into one comparable
 * Calendar, so each expected value is a whole date-time. Covers floor division of negative
 * milliseconds, the exact ends of the range, the order in which ServiceDate parts are checked, and
 * the ordering of Dates as instants.
 */
#include "session/ids/date.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

// Defaulted == lets EXPECT_EQ compare all seven parts at once.
struct Calendar {
  int year;
  unsigned month, day, hour, minute, second;
  std::uint32_t nanosecond;
  bool operator==(const Calendar&) const = default;
};

Calendar calendar_of(const Date& date) {
  return {date.year(), date.month(), date.day(), date.hour(), date.minute(), date.second(),
          date.nanosecond()};
}

TEST(DateTest, FromUnixMillisecondsFloorsTowardsMinusInfinity) {
  // Worked case: -1001 ms floors to -2 seconds with 999 ms left over, which gives 23:59:58.999.
  // kMinSeconds * 1000 is the first valid instant and kEndSeconds * 1000 - 1 is the last.
  const std::pair<std::int64_t, Calendar> cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59, 999'000'000}},
      {-1000, {1969, 12, 31, 23, 59, 59, 0}},
      {-1001, {1969, 12, 31, 23, 59, 58, 999'000'000}},
      {1'700'000'000'123, {2023, 11, 14, 22, 13, 20, 123'000'000}},
      {951'782'400'000, {2000, 2, 29, 0, 0, 0, 0}},
      {Date::kMinSeconds * 1000, {-9999, 1, 1, 0, 0, 0, 0}},
      {Date::kEndSeconds * 1000 - 1, {9999, 12, 31, 23, 59, 59, 999'000'000}},
  };
  for (const auto& [milliseconds, expected] : cases) {
    SCOPED_TRACE(milliseconds);
    auto date = Date::from_unix_ms(milliseconds);
    ASSERT_TRUE(date);
    EXPECT_EQ(calendar_of(*date), expected);
  }
  // One step past each end, and both int64 extremes, must fail with the same "timestamp" error.
  for (std::int64_t milliseconds : {Date::kMinSeconds * 1000 - 1, Date::kEndSeconds * 1000,
                                    INT64_MIN, INT64_MAX}) {
    auto date = Date::from_unix_ms(milliseconds);
    ASSERT_FALSE(date) << milliseconds;
    EXPECT_EQ(date.error().kind(), ErrorKind::kOutOfRange);
    EXPECT_EQ(date.error().error().text(), "timestamp was not in range");
  }
}

TEST(DateTest, ServiceDateChecksPartsInOrder) {
  struct Case {
    ServiceDate date;
    std::string_view failing;  // empty when valid
    Calendar expected;
  };
  // 2000 is a leap year because it is divisible by 400, and 1900 is not because it is divisible by
  // 100 only. {10000, 13} names the month because the month is checked before the year.
  const Case cases[] = {
      {{}, "", {0, 1, 1, 0, 0, 0, 0}},
      {{2021, {}, {}, {}, {}}, "", {2021, 1, 1, 0, 0, 0, 0}},
      {{2024, 2, 29, 23, 59}, "", {2024, 2, 29, 23, 59, 0, 0}},
      {{2000, 2, 29, {}, {}}, "", {2000, 2, 29, 0, 0, 0, 0}},
      {{-9999, 12, 31, {}, {}}, "", {-9999, 12, 31, 0, 0, 0, 0}},
      {{2023, 2, 29, {}, {}}, "day", {}},
      {{1900, 2, 29, {}, {}}, "day", {}},
      {{2023, 4, 31, {}, {}}, "day", {}},
      {{2023, 1, 0, {}, {}}, "day", {}},
      {{10000, 13, {}, {}, {}}, "month", {}},
      {{2023, 0, {}, {}, {}}, "month", {}},
      // The low byte of 257 is 1: the whole value must be checked.
      {{2023, 257, {}, {}, {}}, "month", {}},
      {{2023, 1, 257, {}, {}}, "day", {}},
      {{2023, 1, 1, 256, {}}, "hour", {}},
      {{2023, 1, 1, 0, 256 + 5}, "minute", {}},
      {{2023, -255, {}, {}, {}}, "month", {}},
      {{10000, {}, {}, {}, {}}, "year", {}},
      {{-10000, {}, {}, {}, {}}, "year", {}},
      {{2023, 1, 1, 24, {}}, "hour", {}},
      {{2023, 1, 1, 23, 60}, "minute", {}},
  };
  for (const auto& c : cases) {
    // Uses the same defaults as to_date, so the trace shows the date that was actually checked.
    SCOPED_TRACE(testing::Message() << c.date.year.value_or(0) << "-" << c.date.month.value_or(1)
                                    << "-" << c.date.day.value_or(1));
    auto date = c.date.to_date();
    if (c.failing.empty()) {
      ASSERT_TRUE(date) << date.error().text();
      EXPECT_EQ(calendar_of(*date), c.expected);
    } else {
      ASSERT_FALSE(date);
      EXPECT_EQ(date.error().kind(), ErrorKind::kOutOfRange);
      EXPECT_EQ(date.error().error().text(), std::string(c.failing) + " was not in range");
    }
  }
}

TEST(DateTest, ComparesAsInstants) {
  EXPECT_LT(*Date::from_unix_ms(-1), *Date::from_unix_ms(0));
  // The defaulted <=> compares seconds and then nanoseconds, so equal instants built different
  // ways compare equal.
  EXPECT_EQ(*Date::from_calendar(1970, 1, 1, 0, 0), *Date::from_unix_ms(0));
  const Date now = Date::now();
  EXPECT_GT(now, *Date::from_unix_ms(1'700'000'000'000));
  EXPECT_LT(now.nanosecond(), 1'000'000'000u);
}

}  // namespace
}  // namespace qs
