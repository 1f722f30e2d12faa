#include "session/http/http_status.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(HttpStatusError, KindTable) {
  const struct {
    std::uint16_t status;
    ErrorKind kind;
  } cases[] = {
      {301, ErrorKind::NotFound},          {307, ErrorKind::NotFound},
      {308, ErrorKind::NotFound},          {404, ErrorKind::NotFound},
      {410, ErrorKind::NotFound},          {400, ErrorKind::InvalidArgument},
      {405, ErrorKind::InvalidArgument},   {406, ErrorKind::InvalidArgument},
      {411, ErrorKind::InvalidArgument},   {413, ErrorKind::InvalidArgument},
      {414, ErrorKind::InvalidArgument},   {415, ErrorKind::InvalidArgument},
      {431, ErrorKind::InvalidArgument},   {505, ErrorKind::InvalidArgument},
      {401, ErrorKind::Unauthenticated},   {407, ErrorKind::Unauthenticated},
      {511, ErrorKind::Unauthenticated},   {402, ErrorKind::PermissionDenied},
      {403, ErrorKind::PermissionDenied},  {408, ErrorKind::DeadlineExceeded},
      {504, ErrorKind::DeadlineExceeded},  {412, ErrorKind::FailedPrecondition},
      {417, ErrorKind::FailedPrecondition}, {428, ErrorKind::FailedPrecondition},
      {416, ErrorKind::OutOfRange},        {421, ErrorKind::Unavailable},
      {451, ErrorKind::Unavailable},       {500, ErrorKind::Unavailable},
      {503, ErrorKind::Unavailable},       {429, ErrorKind::ResourceExhausted},
      {501, ErrorKind::Unimplemented},     {100, ErrorKind::Unknown},
      {302, ErrorKind::Unknown},           {306, ErrorKind::Unknown},
      {418, ErrorKind::Unknown},           {502, ErrorKind::Unknown},
      {599, ErrorKind::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(http_status_error_kind(c.status), c.kind);
    EXPECT_EQ(http_status_error(c.status).kind(), c.kind);
  }
}

TEST(HttpStatusError, TextsAndDiagnostic) {
  EXPECT_EQ(http_status_error(404).text(), "Requested entity was not found { Response status code: 404 Not Found }");
  EXPECT_EQ(http_status_error(429).error().text(), "Response status code: 429 Too Many Requests");
  EXPECT_EQ(http_status_error(599).error().text(), "Response status code: 599 <unknown status code>");
  EXPECT_EQ(http_status_error(503).error().diagnostic(), "StatusCode(503)");
}

}  // namespace
}  // namespace qs
