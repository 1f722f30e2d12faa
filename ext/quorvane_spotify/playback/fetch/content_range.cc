/*
 * Parses a Content-Range value into its first byte, last byte and file size, then checks a 206
 * answer against the offset that was asked. The value is first screened byte by byte and then
 * split at the first hyphen and the first slash after it. Each of the three numbers goes through a
 * strict decimal parser that fails the way integer parsing does.
 */
#include "playback/fetch/content_range.h"

#include <fmt/format.h>

#include "base/parse_error.h"
#include "playback/fetch/fetch_params.h"

namespace qs {
namespace {

// Tab and 0x20 through 0x7E pass, and any other byte fails the whole value, including every byte
// above 0x7E.
bool is_visible_ascii_or_tab(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

Error header_text_error() {
  return Error(ErrorKind::kInvalidArgument,
               std::make_unique<ComponentError>("ToStrError", "failed to convert header to a str"));
}

// Unsigned decimal with an optional "+", failing the way integer parsing does.
Result<std::uint64_t> parse_position(std::string_view text) {
  if (text.empty()) return fail(integer_parse_error(IntegerParseFailure::kEmpty));
  // At most one leading "+" is dropped, so "+5" parses and "++5" fails. A lone "+" leaves nothing
  // and counts as an invalid digit, not an empty string.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail(integer_parse_error(IntegerParseFailure::kInvalidDigit));
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fail(integer_parse_error(IntegerParseFailure::kInvalidDigit));
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Refuses a digit that would carry past UINT64_MAX. After 1844674407370955161, a 5 still fits
    // and gives the maximum, but a 6 overflows.
    if (value > (UINT64_MAX - digit) / 10) return fail(integer_parse_error(IntegerParseFailure::kPosOverflow));
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

Result<ContentRange> parse_content_range(std::string_view value) {
  if (!is_visible_ascii_or_tab(value)) return fail(header_text_error());
  const std::size_t hyphen = value.find('-');
  if (hyphen == std::string_view::npos) return fail(audio_fetch_error(AudioFetchError::kHeader));
  const std::size_t slash = value.find('/', hyphen);
  // A slash before the hyphen is refused, as in "bytes 0/10-65535".
  if (slash == std::string_view::npos || value.substr(0, hyphen).find('/') != std::string_view::npos)
    return fail(audio_fetch_error(AudioFetchError::kHeader));
  std::string_view first_text = value.substr(0, hyphen);
  // Only the text after the last blank is kept, which drops a unit such as "bytes"; the unit
  // itself is never checked.
  if (const std::size_t blank = first_text.find_last_of(' '); blank != std::string_view::npos)
    first_text.remove_prefix(blank + 1);
  ContentRange range;
  range.first = QS_TRY(parse_position(first_text));
  range.last = QS_TRY(parse_position(value.substr(hyphen + 1, slash - hyphen - 1)));
  range.size = QS_TRY(parse_position(value.substr(slash + 1)));
  return range;
}

Result<ContentRange> check_partial_content(const HttpResponseHead& head, std::uint64_t offset) {
  if (head.status != 206) return fail(audio_fetch_status_error(head.status));
  const std::string* value = find_header(head.headers, "Content-Range");
  if (value == nullptr) return fail(audio_fetch_error(AudioFetchError::kHeader));
  const ContentRange range = QS_TRY(parse_content_range(*value));
  // Example: "bytes 0-65535/1000" fails because 65535 is not below the size 1000.
  if (range.first != offset || range.last < range.first || range.last >= range.size)
    return fail(Error(ErrorKind::kFailedPrecondition,
                      fmt::format("answer holds bytes {}-{} of {}, not bytes from {}", range.first,
                                  range.last, range.size, offset)));
  return range;
}

}  // namespace qs
