/*
 * Builds a double-quoted script literal from arbitrary bytes, escaping each byte that is not plain
 * printable ASCII.
 */
#include "src/quote_ruby_string.h"

namespace quorvane::launcher {

std::string QuoteRubyString(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '\t': quoted += "\\t"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      default:
        // "#" is hex-escaped so that "#{" can never start interpolation. Each escaped byte becomes
        // two uppercase hex digits, high nibble then low, so 0x23 gives "\x23".
        if (byte >= 32 && byte <= 126 && byte != '#') {
          quoted += c;
        } else {
          quoted += "\\x";
          quoted += kHexDigits[byte >> 4];
          quoted += kHexDigits[byte & 0xF];
        }
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace quorvane::launcher
