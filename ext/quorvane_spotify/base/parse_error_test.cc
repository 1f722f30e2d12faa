/*
 * Checks that each parse-failure constructor gives the expected error kind and message text, and
 * that a caught nlohmann::json exception becomes a failed-precondition error carrying the
 * exception's own message.
 */
#include "base/parse_error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qs {
namespace {

TEST(ParseErrorTest, KindsAndTexts) {
  struct Case {
    Error error;
    ErrorKind kind;
    std::string_view text;
  };
  // Only date_range_error gives kOutOfRange here. A utf8_error with a length names the bad
  // sequence's byte count, and one without a length reports an incomplete sequence from that
  // index.
  Case cases[] = {
      {json_error("unexpected end"), ErrorKind::kFailedPrecondition, "unexpected end"},
      {protobuf_error("truncated message"), ErrorKind::kFailedPrecondition, "truncated message"},
      {protobuf_json_error("unknown field", 12), ErrorKind::kFailedPrecondition, "unknown field at 12"},
      {integer_parse_error(IntegerParseFailure::kEmpty), ErrorKind::kFailedPrecondition,
       "cannot parse integer from empty string"},
      {integer_parse_error(IntegerParseFailure::kInvalidDigit), ErrorKind::kFailedPrecondition,
       "invalid digit found in string"},
      {integer_range_error(true), ErrorKind::kFailedPrecondition, "number too large to fit in target type"},
      {integer_range_error(false), ErrorKind::kFailedPrecondition, "number too small to fit in target type"},
      {utf8_error(5, 1), ErrorKind::kFailedPrecondition, "invalid utf-8 sequence of 1 bytes from index 5"},
      {utf8_error(3, std::nullopt), ErrorKind::kFailedPrecondition, "incomplete utf-8 byte sequence from index 3"},
      {date_range_error("month"), ErrorKind::kOutOfRange, "month was not in range"},
      {date_parse_error("bad date"), ErrorKind::kFailedPrecondition, "bad date"},
  };
  for (const auto& c : cases) {
    // Labels any failing expectation with the case's expected text, so a failure shows which row
    // broke.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.error().text(), c.text);
  }
}

TEST(ParseErrorTest, NlohmannExceptionBecomesFailedPrecondition) {
  try {
    // An unclosed object must throw, so reaching FAIL means the parser accepted broken input.
    const auto parsed = nlohmann::json::parse("{");
    (void)parsed;
    FAIL() << "parse accepted a broken text";
  } catch (const nlohmann::json::exception& failure) {
    const Error error = json_error(failure);
    EXPECT_EQ(error.kind(), ErrorKind::kFailedPrecondition);
    // The converted error keeps the exception's what() text unchanged.
    EXPECT_EQ(error.error().text(), failure.what());
  }
}

}  // namespace
}  // namespace qs
