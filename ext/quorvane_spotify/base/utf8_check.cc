#include "base/utf8_check.h"

#include <optional>

#include "base/parse_error.h"
#include "base/utf8_sequence.h"

namespace qs {

Result<void> check_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(text, i);
    if (!sequence.valid) {
      return fail(utf8_error(i, sequence.truncated ? std::nullopt : std::optional<std::size_t>(sequence.length)));
    }
    i += sequence.length;
  }
  return {};
}

}  // namespace qs
