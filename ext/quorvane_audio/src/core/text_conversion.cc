/*
 * Converts caller text to UTF-8. UTF-16 is decoded unit by unit, joining valid surrogate pairs,
 * and each code point is written in one to four bytes.
 */
#include "src/core/text_conversion.h"

#include "quorvane_audio.h"

namespace qa {
namespace {

void append_code_point(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string utf16_to_utf8(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; *p != 0; ++p) {
    uint32_t unit = *p;
    // p[1] is read only after a high surrogate. If the text ends there, p[1] is the NUL, which
    // fails the low-surrogate test.
    if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      uint32_t low = *++p;
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written as
      // four bytes.
      append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else {
      append_code_point(out, unit);
    }
  }
  return out;
}

std::optional<std::string> caller_text_to_utf8(const void* text, uint32_t flags) {
  if (text == nullptr) return std::nullopt;
  if (flags & TONIX_UNICODE) return utf16_to_utf8(static_cast<const char16_t*>(text));
  return std::string(static_cast<const char*>(text));
}

}  // namespace qa
