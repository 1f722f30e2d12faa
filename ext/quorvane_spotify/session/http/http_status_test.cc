/*
 * Tests that each status converts to the expected error kind, and that the error's texts and
 * diagnostic have the expected form. The kind table exercises every mapped case and several
 * statuses that fall through to kUnknown.
 */
#include "session/http/http_status.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

// The kUnknown rows cover both codes that have a reason phrase (100, 302, 418, 502) and codes
// without one (306, 599).
TEST(HttpStatusError, KindTable) {
  const struct {
    std::uint16_t status;
    ErrorKind kind;
  } cases[] = {
      {301, ErrorKind::kNotFound},          {307, ErrorKind::kNotFound},
      {308, ErrorKind::kNotFound},          {404, ErrorKind::kNotFound},
      {410, ErrorKind::kNotFound},          {400, ErrorKind::kInvalidArgument},
      {405, ErrorKind::kInvalidArgument},   {406, ErrorKind::kInvalidArgument},
      {411, ErrorKind::kInvalidArgument},   {413, ErrorKind::kInvalidArgument},
      {414, ErrorKind::kInvalidArgument},   {415, ErrorKind::kInvalidArgument},
      {431, ErrorKind::kInvalidArgument},   {505, ErrorKind::kInvalidArgument},
      {401, ErrorKind::kUnauthenticated},   {407, ErrorKind::kUnauthenticated},
      {511, ErrorKind::kUnauthenticated},   {402, ErrorKind::kPermissionDenied},
      {403, ErrorKind::kPermissionDenied},  {408, ErrorKind::kDeadlineExceeded},
      {504, ErrorKind::kDeadlineExceeded},  {412, ErrorKind::kFailedPrecondition},
      {417, ErrorKind::kFailedPrecondition}, {428, ErrorKind::kFailedPrecondition},
      {416, ErrorKind::kOutOfRange},        {421, ErrorKind::kUnavailable},
      {451, ErrorKind::kUnavailable},       {500, ErrorKind::kUnavailable},
      {503, ErrorKind::kUnavailable},       {429, ErrorKind::kResourceExhausted},
      {501, ErrorKind::kUnimplemented},     {100, ErrorKind::kUnknown},
      {302, ErrorKind::kUnknown},           {306, ErrorKind::kUnknown},
      {418, ErrorKind::kUnknown},           {502, ErrorKind::kUnknown},
      {599, ErrorKind::kUnknown},
  };
  // Each case is checked through the kind function and through the built Error, so the two cannot
  // drift apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(http_status_error_kind(c.status), c.kind);
    EXPECT_EQ(http_status_error(c.status).kind(), c.kind);
  }
}

TEST(HttpStatusError, TextsAndDiagnostic) {
  // The outer text puts the kind's own message first and wraps the component text in braces. By
  // contrast, error().text() on the next lines is the component text alone.
  EXPECT_EQ(http_status_error(404).text(), "Requested entity was not found { Response status code: 404 Not Found }");
  EXPECT_EQ(http_status_error(429).error().text(), "Response status code: 429 Too Many Requests");
  EXPECT_EQ(http_status_error(599).error().text(), "Response status code: 599 <unknown status code>");
  EXPECT_EQ(http_status_error(503).error().diagnostic(), "StatusCode(503)");
}

}  // namespace
}  // namespace qs
