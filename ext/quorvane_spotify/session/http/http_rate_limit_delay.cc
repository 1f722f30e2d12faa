/*
 * Turns the headers of a 429 answer into a wait. wait_ms takes the first present of three headers
 * in a fixed priority and turns its value into signed milliseconds from now. rate_limit_delay
 * keeps the result only if it lies within 0..kMaxRateLimitWait, and otherwise logs a debug line.
 * Subtraction and multiplication saturate instead of wrapping, so an extreme value or clock lands
 * outside the range rather than inside it.
 */
#include "session/http/http_rate_limit_delay.h"

#include <charconv>
#include <limits>

#include "base/logging.h"
#include "session/http/log_targets.h"
#include "session/ids/rfc3339_time.h"

namespace qs {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Only tab and printable ASCII are accepted; any other control byte, DEL or non-ASCII byte makes
// the value unusable.
bool is_usable(std::string_view value) {
  for (const unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

// A 64-bit decimal with an optional sign; nothing else.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  // from_chars accepts '-' but not '+', so a leading '+' is stripped here. A second sign after it
  // is refused, because "+-3" would otherwise parse as -3.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "3s" and " 3" are refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  // Only a negative b can overflow upward and only a positive b downward. For example, a =
  // INT64_MAX and b = -1 gives kMax.
  if (__builtin_sub_overflow(a, b, &result)) return b < 0 ? kMax : kMin;
  return result;
}

std::optional<std::int64_t> wait_ms(const HttpHeaders& headers, std::int64_t now_ms) {
  if (const std::string* value = find_header(headers, "X-RateLimit-Next")) {
    if (!is_usable(*value)) return std::nullopt;
    auto instant = parse_rfc3339_unix_ms(*value);
    if (!instant) return std::nullopt;
    return saturating_sub(*instant, now_ms);
  }
  if (const std::string* value = find_header(headers, "Fastly-RateLimit-Reset")) {
    if (!is_usable(*value)) return std::nullopt;
    auto reset = parse_integer(*value);
    if (!reset) return std::nullopt;
    return saturating_sub(*reset, now_ms);
  }
  if (const std::string* value = find_header(headers, "Retry-After")) {
    if (!is_usable(*value)) return std::nullopt;
    auto seconds = parse_integer(*value);
    if (!seconds) return std::nullopt;
    std::int64_t product = 0;
    // Out of range counts as longer than the limit.
    if (__builtin_mul_overflow(*seconds, std::int64_t{1000}, &product)) return kMax;
    return product;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::milliseconds> rate_limit_delay(const HttpHeaders& headers,
                                                          std::int64_t now_ms) {
  const std::optional<std::int64_t> wait = wait_ms(headers, now_ms);
  if (!wait) return std::nullopt;
  // A past instant (negative) and anything over 10,000 ms are refused. The log divides with
  // truncation toward zero, so -2500 ms prints as -2.
  if (*wait < 0 || *wait > kMaxRateLimitWait.count()) {
    QS_LOG_DEBUG(kHttpClientLogTarget, "Waiting {} seconds would exceed {} second limit",
                 *wait / 1000, kMaxRateLimitWait.count() / 1000);
    return std::nullopt;
  }
  return std::chrono::milliseconds(*wait);
}

}  // namespace qs
