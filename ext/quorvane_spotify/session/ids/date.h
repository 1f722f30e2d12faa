// Dates and times of the service's records: an instant in UTC with
// nanosecond precision, between the years -9999 and 9999.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "base/error.h"

namespace qs {

class Date {
 public:
  // Seconds since 1970-01-01 00:00 UTC: the range of years -9999 to 9999.
  static constexpr std::int64_t kMinSeconds = -377705116800;
  static constexpr std::int64_t kEndSeconds = 253402300800;  // exclusive

  // The system clock, to the nanosecond.
  static Date now();
  // Milliseconds since the epoch; seconds by floor division, so -1 ms is
  // 1969-12-31 23:59:59.999. Out of range: OutOfRange "timestamp was not in range".
  static Result<Date> from_unix_ms(std::int64_t milliseconds);
  // A checked calendar date and time (UTC); the first part out of range is
  // named in an OutOfRange error, checked in the order month, year, day, hour,
  // minute, second, nanosecond.
  static Result<Date> from_calendar(std::int64_t year, std::int64_t month, std::int64_t day,
                                    std::int64_t hour, std::int64_t minute, std::int64_t second = 0,
                                    std::int64_t nanosecond = 0);

  std::int64_t unix_seconds() const { return seconds_; }
  std::uint32_t nanosecond() const { return nanoseconds_; }

  int year() const;
  unsigned month() const;
  unsigned day() const;
  unsigned hour() const;
  unsigned minute() const;
  unsigned second() const;

  friend auto operator<=>(const Date&, const Date&) = default;

 private:
  Date(std::int64_t seconds, std::uint32_t nanoseconds) : seconds_(seconds), nanoseconds_(nanoseconds) {}
  std::int64_t seconds_;
  std::uint32_t nanoseconds_;  // 0..999999999
};

// The service's date message: every part optional, each a signed 32-bit value
// as decoded. Absent parts are year 0, month 1, day 1, hour 0, minute 0.
struct ServiceDate {
  std::optional<std::int32_t> year;
  std::optional<std::int32_t> month;
  std::optional<std::int32_t> day;
  std::optional<std::int32_t> hour;
  std::optional<std::int32_t> minute;

  // The checked date at second 0; parts are range-checked at full width.
  Result<Date> to_date() const;
};

}  // namespace qs
