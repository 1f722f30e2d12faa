/*
 * Builds the errors of the lower layers' parsers and converters. Each wraps a ComponentError,
 * holding a component name, a display text and usually a payload, in an Error. The kind is
 * FailedPrecondition, except for a date component out of range, which is OutOfRange. Several of
 * these functions use debug_quote of the message as the payload.
 */
#include "base/parse_error.h"

#include <fmt/format.h>

namespace qs {

// Uses the exception's what() as the message, so both overloads build the same error.
Error json_error(const std::exception& failure) { return json_error(failure.what()); }

Error json_error(std::string_view message) {
  return Error(ErrorKind::kFailedPrecondition,
               std::make_unique<ComponentError>("Json", std::string(message),
                                                debug_quote(message)));
}

Error protobuf_error(std::string_view message) {
  return Error(ErrorKind::kFailedPrecondition,
               std::make_unique<ComponentError>("Protobuf", std::string(message),
                                                debug_quote(message)));
}

// The position is added to both strings; for message "bad" and 12, the text is "bad at 12" and the
// payload is the quoted message followed by ", 12".
Error protobuf_json_error(std::string_view message, std::size_t position) {
  return Error(ErrorKind::kFailedPrecondition,
               std::make_unique<ComponentError>(
                   "ProtobufJson", fmt::format("{} at {}", message, position),
                   fmt::format("{}, {}", debug_quote(message), position)));
}

// Maps each failure to a variant name for the payload and a fixed text; kInvalidDigit, for
// example, gives "invalid digit found in string" with payload "kind: InvalidDigit".
Error integer_parse_error(IntegerParseFailure failure) {
  std::string_view variant;
  std::string_view text;
  switch (failure) {
    case IntegerParseFailure::kEmpty:
      variant = "Empty";
      text = "cannot parse integer from empty string";
      break;
    case IntegerParseFailure::kInvalidDigit:
      variant = "InvalidDigit";
      text = "invalid digit found in string";
      break;
    case IntegerParseFailure::kPosOverflow:
      variant = "PosOverflow";
      text = "number too large to fit in target type";
      break;
    case IntegerParseFailure::kNegOverflow:
      variant = "NegOverflow";
      text = "number too small to fit in target type";
      break;
  }
  return Error(ErrorKind::kFailedPrecondition,
               std::make_unique<ComponentError>(
                   "ParseIntError", std::string(text),
                   fmt::format("kind: {}", variant)));
}

// Unlike integer_parse_error, the component name is the variant itself, and no payload argument is
// passed.
Error integer_range_error(bool too_large) {
  return Error(ErrorKind::kFailedPrecondition,
               std::make_unique<ComponentError>(
                   too_large ? "PosOverflow" : "NegOverflow",
                   too_large ? "number too large to fit in target type"
                             : "number too small to fit in target type"));
}

// The text depends on error_length: valid_up_to 3 with length 2 gives "invalid utf-8 sequence of 2
// bytes from index 3" and payload "valid_up_to: 3, error_len: Some(2)"; with no length, it gives
// "incomplete utf-8 byte sequence from index 3" and "error_len: None".
Error utf8_error(std::size_t valid_up_to, std::optional<std::size_t> error_length) {
  std::string text =
      error_length
          ? fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_length,
                        valid_up_to)
          : fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
  std::string payload = fmt::format(
      "valid_up_to: {}, error_len: {}", valid_up_to,
      error_length ? fmt::format("Some({})", *error_length) : std::string("None"));
  return Error(ErrorKind::kFailedPrecondition,
               std::make_unique<ComponentError>("Utf8Error", std::move(text), std::move(payload)));
}

// The only OutOfRange error here; "month", for example, gives "month was not in range", with the
// quoted name as the payload.
Error date_range_error(std::string_view component) {
  return Error(ErrorKind::kOutOfRange,
               std::make_unique<ComponentError>(
                   "ComponentRange", fmt::format("{} was not in range", component),
                   fmt::format("name: {}", debug_quote(component))));
}

// Takes the parser's message as the text, with its quoted form as the payload.
Error date_parse_error(std::string_view message) {
  return Error(ErrorKind::kFailedPrecondition,
               std::make_unique<ComponentError>("Parse", std::string(message),
                                                debug_quote(message)));
}

}  // namespace qs
