// Standard base64 (RFC 4648 alphabet, '=' padding).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qs {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: only the standard alphabet, a length that is a multiple of 4,
// padding only at the end, and zero bits under the padding (the one canonical
// text per byte string). Refusals are FailedPrecondition errors.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace qs
