/*
 * Appends `value` to `out` as a quoted JSON string, copying each run of plain bytes in one append
 * and escaping quotes, backslashes and control bytes through a 256-entry class table. The first
 * non-ASCII byte starts a single UTF-8 check of the rest of the value. If that check fails, the
 * partly written output is cut back and the call starts again on the lossily repaired text.
 */
#include "base/json_string.h"

#include <array>
#include <cstdint>

#include "base/utf8_check.h"
#include "base/utf8_lossy.h"

namespace qs {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What a byte of a string asks of the writer.
enum ByteClass : std::uint8_t { kCopied, kEscaped, kNonAscii };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (int byte = 0; byte < 0x20; ++byte) classes[byte] = kEscaped;
  classes['"'] = kEscaped;
  classes['\\'] = kEscaped;
  for (int byte = 0x80; byte < 0x100; ++byte) classes[byte] = kNonAscii;
  return classes;
}();

void append_escaped(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
      out.append(escape, sizeof(escape));
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
  // Recorded so that a failed UTF-8 check can remove the opening quote and any text already
  // appended.
  const std::size_t start = out.size();
  out += '"';
  bool checked_utf8 = false;
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    const ByteClass byte_class = kByteClasses[byte];
    if (byte_class == kCopied) continue;
    if (byte_class == kNonAscii) {
      // Only the first non-ASCII byte runs the check, because that check covers the whole
      // remaining tail.
      if (checked_utf8) continue;
      checked_utf8 = true;
      if (check_utf8(value.substr(i))) continue;
      // Rare: the ill-formed bytes are replaced first, then the text printed.
      out.resize(start);
      append_json_string(out, utf8_lossy(value));
      return;
    }
    out.append(value, plain_start, i - plain_start);
    append_escaped(out, byte);
    plain_start = i + 1;
  }
  out.append(value, plain_start);
  out += '"';
}

}  // namespace qs
