/*
 * Runs table tests for the Content-Range parser and for the check of a 206 answer. Failures are
 * matched by the text of the error's cause, and the check cases by error kind as well.
 */
#include "playback/fetch/content_range.h"

#include <gtest/gtest.h>

#include <optional>

namespace qs {
namespace {

struct ParseCase {
  const char* value;
  std::optional<ContentRange> range;
  // This is empty for cases that parse.
  const char* error;  // the cause's text when the parse fails
};

// A "+" is accepted on each number and a missing unit is no error. One past UINT64_MAX overflows,
// and a missing or misplaced "/" reports a missing header.
const ParseCase kParseCases[] = {
    {"bytes 0-65535/5000000", ContentRange{0, 65535, 5000000}, ""},
    {"bytes +0-+65535/+5000000", ContentRange{0, 65535, 5000000}, ""},
    {"0-9/10", ContentRange{0, 9, 10}, ""},
    {"bytes 0-65535/abc", std::nullopt, "invalid digit found in string"},
    {"bytes 0-65535/", std::nullopt, "cannot parse integer from empty string"},
    {"bytes 0-65535/+", std::nullopt, "invalid digit found in string"},
    {"bytes 0-65535/18446744073709551616", std::nullopt, "number too large to fit in target type"},
    {"bytes 0-65535", std::nullopt, "required header not found"},
    {"bytes 0/10-65535", std::nullopt, "required header not found"},
    {"bytes 65535/10", std::nullopt, "required header not found"},
    {"bytes 0-1\x01/10", std::nullopt, "failed to convert header to a str"},
    {"bytes 0-1/10\xff", std::nullopt, "failed to convert header to a str"},
};

TEST(ContentRange, ParsesTheValue) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.value);
    Result<ContentRange> parsed = parse_content_range(c.value);
    if (c.range) {
      // On an unexpected failure, the whole error's text is printed.
      ASSERT_TRUE(parsed) << parsed.error().text();
      EXPECT_EQ(*parsed, *c.range);
    } else {
      ASSERT_FALSE(parsed);
      // The inner cause's text is compared, which carries the integer-parse wording.
      EXPECT_EQ(parsed.error().error().text(), c.error);
    }
  }
}

// The header is stored under a lowercase name, and the accepting check case expects
// check_partial_content to find it anyway.
HttpResponseHead head(std::uint16_t status, std::optional<std::string> content_range) {
  HttpResponseHead result;
  result.status = status;
  if (content_range) result.headers.emplace_back("content-range", *content_range);
  return result;
}

struct CheckCase {
  std::uint16_t status;
  std::optional<std::string> content_range;
  std::uint64_t offset;
  // kDoNotUse marks a case expected to be accepted, and no error is compared for it.
  ErrorKind kind;  // DoNotUse: accepted
  const char* error;
};

// A missing header reports kUnavailable, while a wrong status or a wrong range reports
// kFailedPrecondition. The last case starts at the offset but ends before it.
const CheckCase kCheckCases[] = {
    {206, "bytes 1000-66535/5000000", 1000, ErrorKind::kDoNotUse, ""},
    {200, "bytes 0-65535/5000000", 0, ErrorKind::kFailedPrecondition, "invalid status code 200 OK"},
    {206, std::nullopt, 0, ErrorKind::kUnavailable, "required header not found"},
    {206, "bytes 100-65635/5000000", 0, ErrorKind::kFailedPrecondition,
     "answer holds bytes 100-65635 of 5000000, not bytes from 0"},
    {206, "bytes 0-65535/1000", 0, ErrorKind::kFailedPrecondition,
     "answer holds bytes 0-65535 of 1000, not bytes from 0"},
    {206, "bytes 10-5/1000", 10, ErrorKind::kFailedPrecondition,
     "answer holds bytes 10-5 of 1000, not bytes from 10"},
};

TEST(ContentRange, AcceptsOnlyTheAskedRange) {
  for (const CheckCase& c : kCheckCases) {
    // "(none)" names the case that sends no Content-Range.
    SCOPED_TRACE(c.content_range.value_or("(none)"));
    Result<ContentRange> checked = check_partial_content(head(c.status, c.content_range), c.offset);
    if (c.kind == ErrorKind::kDoNotUse) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().kind(), c.kind);
      EXPECT_EQ(checked.error().error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace qs
