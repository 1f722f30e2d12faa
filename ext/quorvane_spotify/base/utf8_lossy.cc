/*
 * Lossy conversion to UTF-8: utf8_lossy copies each valid sequence that utf8_sequence_at finds and
 * replaces each invalid one, and utf16_lossy joins surrogate pairs and encodes each code point
 * with append_utf8.
 */
#include "base/utf8_lossy.h"

#include "base/utf8_sequence.h"

namespace qs {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Picks 1 to 4 bytes by the code point's range; a joined pair gives at most 0x10FFFF.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: one replaced byte grows to three.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(bytes, i);
    if (sequence.valid) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out.append(kReplacement);  // the maximal subpart, not the byte that broke it
    }
    // Advancing by the subpart's length gives E0 80 80 three replacements: E0 stops at 80, which
    // is below A0, with length 1, and each 80 then fails alone.
    i += sequence.length;
  }
  return out;
}

std::string utf16_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
      const char16_t low = units[i + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83C DFB5 gives 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5, encoded as F0 9F 8E B5.
        append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : char32_t{unit});
  }
  return out;
}

}  // namespace qs
