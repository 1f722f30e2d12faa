/*
 * Strict UTF-8 checking: utf8_valid_prefix walks the text with utf8_sequence_at, and check_utf8
 * turns a short prefix into utf8_error at the index where it stops.
 */
#include "base/utf8_check.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "base/parse_error.h"
#include "base/utf8_sequence.h"

namespace qs {

std::size_t utf8_valid_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Most text is ASCII: eight bytes at a time while no byte has its top bit.
    std::uint64_t word = 0;
    while (i + sizeof(word) <= text.size()) {
      std::memcpy(&word, text.data() + i, sizeof(word));
      // A set top bit in any of the eight bytes means a non-ASCII byte among them; the
      // byte-by-byte step below then finds which.
      if ((word & 0x8080808080808080u) != 0) break;
      i += sizeof(word);
    }
    if (i == text.size()) break;
    const Utf8Sequence sequence = utf8_sequence_at(text, i);
    if (!sequence.valid) break;
    i += sequence.length;
  }
  return i;
}

Result<void> check_utf8(std::string_view text) {
  const std::size_t i = utf8_valid_prefix(text);
  if (i == text.size()) return {};
  const Utf8Sequence sequence = utf8_sequence_at(text, i);
  // The sequence is read again at the failing index only to learn its length, or that the text
  // ended inside it.
  return fail(utf8_error(i, sequence.truncated ? std::nullopt : std::optional<std::size_t>(sequence.length)));
}

}  // namespace qs
