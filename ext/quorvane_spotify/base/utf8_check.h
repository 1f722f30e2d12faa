// Bytes that must be UTF-8 text.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace qs {

// Success for valid UTF-8; otherwise utf8_error (FailedPrecondition) with the
// length of the valid start and of the ill-formed sequence, which is absent
// when the text ends inside a sequence.
Result<void> check_utf8(std::string_view text);

// The length of the longest start of `text` that is UTF-8: text.size() when
// all of it is.
std::size_t utf8_valid_prefix(std::string_view text);

}  // namespace qs
