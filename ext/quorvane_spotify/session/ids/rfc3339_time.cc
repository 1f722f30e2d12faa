/*
 * Parses an RFC 3339 date-time left to right with one cursor: read_digits and expect move `at`
 * only on success, and any mismatch returns nullopt at once. Field values are range-checked only
 * after the whole text is consumed. They are then turned into days since the epoch through
 * std::chrono, shifted by the UTC offset and scaled to milliseconds.
 */
#include "session/ids/rfc3339_time.h"

#include <chrono>

namespace qs {
namespace {

// Reads exactly `count` decimal digits at `position`.
std::optional<int> read_digits(std::string_view text, size_t& position, size_t count) {
  if (position + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[position + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  position += count;
  return value;
}

bool expect(std::string_view text, size_t& position, char wanted) {
  if (position >= text.size() || text[position] != wanted) return false;
  ++position;
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_unix_ms(std::string_view text) {
  size_t at = 0;
  // Exactly four digits, so only years 0000..9999 can be read.
  auto year = read_digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  auto month = read_digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  auto day = read_digits(text, at, 2);
  // The bounds check must come before text[at++] reads the separator.
  if (!day || at >= text.size()) return std::nullopt;
  const char separator = text[at++];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  auto hour = read_digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  auto minute = read_digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  auto second = read_digits(text, at, 2);
  if (!second) return std::nullopt;

  int millisecond = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Only the first three digits are kept, but every digit is consumed. For example, ".123456"
      // gives 123.
      if (digits < 3) millisecond = millisecond * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    // Shorter fractions are scaled up, so ".5" gives 500 and ".25" gives 250.
    for (size_t i = digits; i < 3; ++i) millisecond *= 10;
  }

  int offset_minutes = 0;
  // A zone is required, so a text that ends after the time is refused.
  if (at >= text.size()) return std::nullopt;
  const char zone = text[at++];
  if (zone == '+' || zone == '-') {
    auto offset_hour = read_digits(text, at, 2);
    if (!offset_hour || !expect(text, at, ':')) return std::nullopt;
    auto offset_minute = read_digits(text, at, 2);
    if (!offset_minute || *offset_hour > 23 || *offset_minute > 59) return std::nullopt;
    // For example, "-05:30" gives -330, which adds 19800 seconds below. "+02:00" on 14:00:30 gives
    // 12:00:30 UTC.
    offset_minutes = (*offset_hour * 60 + *offset_minute) * (zone == '-' ? -1 : 1);
  } else if (zone != 'Z' && zone != 'z') {
    return std::nullopt;
  }
  // Anything after the zone is refused.
  if (at != text.size()) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // A leap second (60) is accepted as the last second of its minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::int64_t days = sys_days(date).time_since_epoch().count();
  const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + (*second == 60 ? 59 : *second) -
                               static_cast<std::int64_t>(offset_minutes) * 60;
  return seconds * 1000 + millisecond;
}

}  // namespace qs
