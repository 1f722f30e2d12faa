/*
 * Works out when to stop using a CDN URL from the expiry written into its query. expiry_text picks
 * the seconds text by trying the "verify", "__token__" and "Expires" parameters in that order, and
 * falls back to the raw query. cdn_url_expiry parses that text, turns it into milliseconds, checks
 * that a Date can hold it, then subtracts the five-minute margin. Only text that is missing or
 * cannot be parsed logs a warning; values out of range give absent without a log line.
 */
#include "session/cdn/cdn_url_expiry.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/decimal_text.h"
#include "base/logging.h"
#include "base/url_encoding.h"
#include "session/cdn/log_targets.h"

namespace qs {
namespace {

// A URL is given up this long before the CDN stops honouring it.
constexpr std::int64_t kMarginMs = 5 * 60 * 1000;

// Returns a pointer into `pairs`, so it is valid only while `pairs` lives; with repeated keys the
// first pair wins.
const std::string* first_value(const FormPairs& pairs, std::string_view key) {
  for (const auto& [name, value] : pairs) {
    if (name == key) return &value;
  }
  return nullptr;
}

// `text` up to the first `end`, or absent when `end` does not occur.
std::optional<std::string> before(std::string_view text, char end) {
  const auto at = text.find(end);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(0, at));
}

// Once a key is found, its own result is final. For example, "verify=1700000000" without '-' gives
// absent rather than falling through to the raw query. The raw-query fallback is never absent:
// "abc_def" gives "abc", which then fails to parse.
std::optional<std::string> expiry_text(std::optional<std::string_view> query) {
  if (!query) return std::nullopt;
  const FormPairs pairs = form_decode(*query);
  if (const std::string* verify = first_value(pairs, "verify")) return before(*verify, '-');
  if (const std::string* token = first_value(pairs, "__token__")) {
    const auto at = token->find("exp=");
    if (at == std::string::npos) return std::nullopt;
    // The 4 skips "exp="; with no later '~', `find` gives npos and the rest runs to the end, as in
    // "st=5~exp=1700000000".
    const std::string_view rest = std::string_view(*token).substr(at + 4);
    return std::string(rest.substr(0, rest.find('~')));
  }
  if (const std::string* expires = first_value(pairs, "Expires")) return before(*expires, '~');
  return std::string(query->substr(0, query->find('_')));
}

}  // namespace

std::optional<Date> cdn_url_expiry(std::string_view url, std::optional<std::string_view> query) {
  const std::optional<std::string> text = expiry_text(query);
  if (!text) {
    QS_LOG_WARN(kCdnUrlLogTarget, "Unknown CDN URL format: {}", url);
    return std::nullopt;
  }
  const std::optional<std::int64_t> seconds = parse_signed_decimal(*text);
  if (!seconds) {
    QS_LOG_WARN(kCdnUrlLogTarget, "Cannot parse CDN URL expiry timestamp '{}' from '{}'", *text, url);
    return std::nullopt;
  }
  std::int64_t milliseconds = 0;
  // Too many seconds to scale, such as 9300000000000000, give absent with no warning.
  if (__builtin_mul_overflow(*seconds, std::int64_t{1000}, &milliseconds)) return std::nullopt;
  // Text like 300000000000 fits in milliseconds, but no Date holds it, so the result is absent.
  if (!Date::from_unix_ms(milliseconds)) return std::nullopt;
  // In range, so the subtraction cannot overflow; the clamp keeps it in range.
  const std::int64_t given_up = std::max(milliseconds - kMarginMs, Date::kMinSeconds * 1000);
  // For example, 1700000000 s becomes 1700000000000 ms, minus 300000 gives 1699999700000 ms, which
  // is 2023-11-14 22:08:20 UTC.
  auto expiry = Date::from_unix_ms(given_up);
  if (!expiry) return std::nullopt;
  return *expiry;
}

}  // namespace qs
