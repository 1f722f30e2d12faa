// Decimal numbers as the service and the registry write them: an optional
// leading sign, then one or more ASCII digits and nothing else.
// (std::from_chars alone refuses the '+'.)
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qs {

// Absent for an empty text, a sign alone, a '-', any other character, or a
// value above `max`.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max);

// A signed 64-bit number with an optional '+' or '-'. Absent for an empty
// text, a sign alone, any other character, or a value out of range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace qs
