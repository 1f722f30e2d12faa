// Errors of the parsers and converters the lower layers call (JSON, Protocol
// Buffers, integers, UTF-8, dates), each with the kind its callers expect.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace qs {

// A JSON read or write failure (an exception's text, or the readers' own
// texts): FailedPrecondition.
Error json_error(const std::exception& failure);
Error json_error(std::string_view message);

// A Protocol Buffers read or write failure: FailedPrecondition.
Error protobuf_error(std::string_view message);
// A Protocol Buffers JSON-mapping parse failure: "<error> at <position>".
Error protobuf_json_error(std::string_view message, std::size_t position);

// Integer text that is no number of the target type: FailedPrecondition.
enum class IntegerParseFailure { kEmpty, kInvalidDigit, kPosOverflow, kNegOverflow };
Error integer_parse_error(IntegerParseFailure failure);
// A number that does not fit the target type: FailedPrecondition,
// "number too large/small to fit in target type".
Error integer_range_error(bool too_large);

// Bytes that are not UTF-8: FailedPrecondition. `error_length` is the length
// of the invalid sequence, or absent when the input ended inside one.
Error utf8_error(std::size_t valid_up_to, std::optional<std::size_t> error_length);

// A date or time component out of range: OutOfRange, "<name> was not in range".
Error date_range_error(std::string_view component);
// Date or time text that cannot be parsed: FailedPrecondition.
Error date_parse_error(std::string_view message);

}  // namespace qs
