// One step of UTF-8 decoding, shared by the strict check and the lossy decoder.
#pragma once

#include <cstddef>
#include <string_view>

namespace qs {

struct Utf8Sequence {
  std::size_t length = 0;  // bytes of the whole sequence, or of its maximal ill-formed subpart
  bool valid = false;
  bool truncated = false;  // the text ended inside an otherwise valid sequence
};

// The sequence that starts at `text[at]` (at < text.size()). The allowed range
// of the first continuation byte excludes overlong forms, surrogates and
// values above U+10FFFF; an invalid sequence counts its maximal subpart, as
// the Unicode standard defines it.
inline Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true, false};
  std::size_t needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {1, false, false};
  }
  std::size_t seen = 0;
  while (seen < needed) {
    if (at + 1 + seen >= text.size()) return {1 + seen, false, true};
    const auto next = static_cast<unsigned char>(text[at + 1 + seen]);
    if (next < lower || next > upper) return {1 + seen, false, false};
    lower = 0x80;
    upper = 0xBF;
    ++seen;
  }
  return {1 + needed, true, false};
}

}  // namespace qs
