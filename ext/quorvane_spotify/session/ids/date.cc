/*
 * Converts between Date's stored pair (whole seconds since the epoch, plus nanoseconds) and
 * calendar parts. Each split of a signed count uses floor division, so the remainder is never
 * negative and instants before 1970 fall on the previous day or second. std::chrono's civil
 * calendar does the day-to-date work in both directions, and the factories range-check their
 * inputs before calling the private constructor.
 */
#include "session/ids/date.h"

#include <chrono>

#include "base/parse_error.h"

namespace qs {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// C++ division truncates toward zero, so this steps the quotient down when there is a remainder
// and the signs differ. For example, floor_div(-1, 86400) gives 0 - 1 = -1, the day before the
// epoch.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

std::chrono::year_month_day civil_day(std::int64_t seconds) {
  const std::chrono::sys_days days{std::chrono::days{floor_div(seconds, kSecondsPerDay)}};
  return std::chrono::year_month_day{days};
}

std::int64_t second_of_day(std::int64_t seconds) {
  // Always 0..86399. For example, -1 gives -1 - (-1 * 86400) = 86399, which is 23:59:59.
  return seconds - floor_div(seconds, kSecondsPerDay) * kSecondsPerDay;
}

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
  constexpr std::int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

Date Date::now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::int64_t seconds = floor_div(nanoseconds, 1'000'000'000);
  // Floor division keeps the nanosecond remainder within 0..999999999 even for a clock set before
  // 1970.
  return Date(seconds, static_cast<std::uint32_t>(nanoseconds - seconds * 1'000'000'000));
}

Result<Date> Date::from_unix_ms(std::int64_t milliseconds) {
  const std::int64_t seconds = floor_div(milliseconds, 1000);
  if (seconds < kMinSeconds || seconds >= kEndSeconds) return fail(date_range_error("timestamp"));
  // The remainder is 0..999 by the floor division. For example, -1 ms gives seconds -1 and rest
  // 999, so 999000000 ns.
  const auto rest = static_cast<std::uint32_t>(milliseconds - seconds * 1000);
  return Date(seconds, rest * 1'000'000);
}

Result<Date> Date::from_calendar(std::int64_t year, std::int64_t month, std::int64_t day,
                                 std::int64_t hour, std::int64_t minute, std::int64_t second,
                                 std::int64_t nanosecond) {
  // Month must be checked first because days_in_month indexes its table with month - 1. This is
  // also why a text with both month and year out of range names the month.
  if (month < 1 || month > 12) return fail(date_range_error("month"));
  if (year < -9999 || year > 9999) return fail(date_range_error("year"));
  if (day < 1 || day > days_in_month(year, month)) return fail(date_range_error("day"));
  if (hour < 0 || hour > 23) return fail(date_range_error("hour"));
  if (minute < 0 || minute > 59) return fail(date_range_error("minute"));
  if (second < 0 || second > 59) return fail(date_range_error("second"));
  if (nanosecond < 0 || nanosecond > 999'999'999) return fail(date_range_error("nanosecond"));
  // All parts were checked at int64 width above, so these narrowing casts cannot change a value.
  const std::chrono::year_month_day civil{std::chrono::year{static_cast<int>(year)},
                                          std::chrono::month{static_cast<unsigned>(month)},
                                          std::chrono::day{static_cast<unsigned>(day)}};
  const std::int64_t days = std::chrono::sys_days{civil}.time_since_epoch().count();
  return Date(days * kSecondsPerDay + hour * 3600 + minute * 60 + second,
              static_cast<std::uint32_t>(nanosecond));
}

int Date::year() const { return static_cast<int>(civil_day(seconds_).year()); }
unsigned Date::month() const { return static_cast<unsigned>(civil_day(seconds_).month()); }
unsigned Date::day() const { return static_cast<unsigned>(civil_day(seconds_).day()); }
unsigned Date::hour() const { return static_cast<unsigned>(second_of_day(seconds_) / 3600); }
unsigned Date::minute() const { return static_cast<unsigned>(second_of_day(seconds_) % 3600 / 60); }
unsigned Date::second() const { return static_cast<unsigned>(second_of_day(seconds_) % 60); }

Result<Date> ServiceDate::to_date() const {
  // The int32 parts widen to int64 here, and the second is left at its default of 0.
  return Date::from_calendar(year.value_or(0), month.value_or(1), day.value_or(1), hour.value_or(0),
                             minute.value_or(0));
}

}  // namespace qs
