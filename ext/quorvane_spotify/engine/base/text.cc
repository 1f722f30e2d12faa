/*
 * Converts C-interface text arguments into owned strings and paths, trims Unicode white space from
 * both ends, and makes malloc'd NUL-terminated copies for the host to free with the matching
 * release call. Trimming recognises a white-space character by decoding at most three bytes. The
 * trailing side reuses that test on the last one to three bytes.
 */
#include "engine/base/text.h"

#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/utf8_lossy.h"

namespace qs {

std::string text_argument(const char* text) {
  if (text == nullptr) return {};
  // The string_view stops at the first NUL, so later bytes are never read.
  return utf8_lossy(std::string_view(text));
}

std::filesystem::path path_argument(std::string_view utf8) {
  // A char8_t source is read as UTF-8 by std::filesystem on every platform, whatever the narrow
  // code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {

// The byte length of the white-space character at the start of `text`, or 0.
size_t leading_space_length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) return 0;
  const unsigned char first = byte(0);
  if ((first >= 0x09 && first <= 0x0D) || first == 0x20) return 1;
  // The only two-byte white-space characters are C2 followed by 85 or A0.
  if (text.size() >= 2 && first == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (text.size() < 3) return 0;
  // Example: E3 80 80 gives (3 << 12) | 0 | 0 = 0x3000. The check on the next line rejects bytes
  // that are not a three-byte sequence.
  const unsigned code = (first & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
  if ((first & 0xF0) != 0xE0 || (byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80) return 0;
  const bool space = code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
                     code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
  return space ? 3 : 0;
}

// The same for the character that ends `text`.
size_t trailing_space_length(std::string_view text) {
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    // Example: for "x" followed by C2 A0, length 1 finds lone A0, which gives 0. Length 2 finds C2
    // A0, which gives 2, so 2 is returned.
    if (leading_space_length(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (const size_t length = leading_space_length(text)) text.remove_prefix(length);
  while (const size_t length = trailing_space_length(text)) text.remove_suffix(length);
  return text;
}

char* make_owned_text(std::string_view text) {
  // A string holding its own NUL would be cut short for a C reader, so it is refused.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  // One more byte for the terminator, so an empty text still gets a 1-byte buffer.
  auto* owned = static_cast<char*>(std::malloc(text.size() + 1));
  if (owned == nullptr) fatal("out of memory for a result text");
  std::memcpy(owned, text.data(), text.size());
  owned[text.size()] = '\0';
  return owned;
}

// free on NULL does nothing, so a refused result may be released as well.
void release_owned_text(char* text) { std::free(text); }

}  // namespace qs
