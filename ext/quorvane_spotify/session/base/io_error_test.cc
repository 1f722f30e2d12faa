/*
 * Checks the chain from errno or error_code to IoKind to ErrorKind through each public entry
 * point, the kinds that only direct construction produces, asio codes, and the text and diagnostic
 * forms of OS, bare and custom errors. Each case table lists inputs with the IoKind and ErrorKind
 * expected.
 */
#include "session/base/io_error.h"

#include <cerrno>

#include <asio/error.hpp>
#include <gtest/gtest.h>

namespace qs {
namespace {

struct ErrnoCase {
  int error_number;
  IoKind io_kind;
  ErrorKind kind;
};
// EIO has no case in io_kind_from_errno, so it stands for the default branch: Other, then Unknown.
const ErrnoCase kErrnoCases[] = {
    {ENOENT, IoKind::NotFound, ErrorKind::NotFound},
    {EACCES, IoKind::PermissionDenied, ErrorKind::PermissionDenied},
    {EPERM, IoKind::PermissionDenied, ErrorKind::PermissionDenied},
    {ECONNREFUSED, IoKind::ConnectionRefused, ErrorKind::Unavailable},
    {ENOTCONN, IoKind::NotConnected, ErrorKind::Unavailable},
    {EADDRNOTAVAIL, IoKind::AddrNotAvailable, ErrorKind::Unavailable},
    {ECONNRESET, IoKind::ConnectionReset, ErrorKind::Aborted},
    {ECONNABORTED, IoKind::ConnectionAborted, ErrorKind::Aborted},
    {EPIPE, IoKind::BrokenPipe, ErrorKind::Aborted},
    {EADDRINUSE, IoKind::AddrInUse, ErrorKind::AlreadyExists},
    {EEXIST, IoKind::AlreadyExists, ErrorKind::AlreadyExists},
    {EAGAIN, IoKind::WouldBlock, ErrorKind::Cancelled},
    {EINTR, IoKind::Interrupted, ErrorKind::Cancelled},
    {ECANCELED, IoKind::Interrupted, ErrorKind::Cancelled},
    {EINVAL, IoKind::InvalidInput, ErrorKind::InvalidArgument},
    {ETIMEDOUT, IoKind::TimedOut, ErrorKind::DeadlineExceeded},
    {EHOSTUNREACH, IoKind::HostUnreachable, ErrorKind::Unknown},
    {ENETUNREACH, IoKind::NetworkUnreachable, ErrorKind::Unknown},
    {ENETDOWN, IoKind::NetworkDown, ErrorKind::Unknown},
    {ENOSPC, IoKind::StorageFull, ErrorKind::Unknown},
    {ENOMEM, IoKind::OutOfMemory, ErrorKind::Unknown},
    {ENOTDIR, IoKind::NotADirectory, ErrorKind::Unknown},
    {EIO, IoKind::Other, ErrorKind::Unknown},
};

TEST(IoErrorTest, ErrnoToIoKindToErrorKind) {
  for (const auto& c : kErrnoCases) {
    SCOPED_TRACE(c.error_number);
    EXPECT_EQ(io_kind_from_errno(c.error_number), c.io_kind);
    EXPECT_EQ(io_error_from_errno(c.error_number).kind(), c.kind);
    // A system_category code is errno-valued, so io_error_from_code must agree with
    // io_error_from_errno for each row.
    EXPECT_EQ(io_error_from_code(std::error_code(c.error_number, std::system_category())).kind(),
              c.kind);
  }
}

TEST(IoErrorTest, KindsWithoutOsCode) {
  // No errno maps to InvalidData, UnexpectedEof or WriteZero, so they are built straight from the
  // kind; the bare and the custom form must map to the same ErrorKind.
  const std::pair<IoKind, ErrorKind> cases[] = {
      {IoKind::InvalidData, ErrorKind::FailedPrecondition},
      {IoKind::UnexpectedEof, ErrorKind::FailedPrecondition},
      {IoKind::WriteZero, ErrorKind::ResourceExhausted},
      {IoKind::TimedOut, ErrorKind::DeadlineExceeded},
      {IoKind::Other, ErrorKind::Unknown},
  };
  for (const auto& [io_kind, kind] : cases) {
    SCOPED_TRACE(io_kind_name(io_kind));
    EXPECT_EQ(io_error(io_kind).kind(), kind);
    EXPECT_EQ(io_error(io_kind, "detail").kind(), kind);
  }
}

// eof comes from asio's misc category and host_not_found from its name-resolution category, so
// both miss the errno path; the other three go through asio's errno-valued system category.
TEST(IoErrorTest, AsioCodes) {
  EXPECT_EQ(io_kind_from_error_code(asio::error::eof), IoKind::UnexpectedEof);
  EXPECT_EQ(io_error_from_code(asio::error::eof).kind(), ErrorKind::FailedPrecondition);
  EXPECT_EQ(io_error_from_code(asio::error::connection_refused).kind(), ErrorKind::Unavailable);
  EXPECT_EQ(io_error_from_code(asio::error::operation_aborted).kind(), ErrorKind::Cancelled);
  EXPECT_EQ(io_error_from_code(asio::error::timed_out).kind(), ErrorKind::DeadlineExceeded);
  EXPECT_EQ(io_error_from_code(asio::error::host_not_found).kind(), ErrorKind::Unknown);
}

// The expected strings hold the platform's errno number and system message for ECONNREFUSED, so
// they follow the system the test runs on; the outer "Error { ... }" and "Invalid state { ... }"
// wrappers come from Error.
TEST(IoErrorTest, TextAndDiagnosticForms) {
  const Error os = io_error_from_errno(ECONNREFUSED);
  EXPECT_EQ(os.error().text(), "Connection refused (os error 111)");
  EXPECT_EQ(os.diagnostic(),
            "Error { kind: Unavailable, error: Os { code: 111, kind: ConnectionRefused, "
            "message: \"Connection refused\" } }");
  EXPECT_EQ(io_error(IoKind::UnexpectedEof).text(), "Invalid state { unexpected end of file }");
  EXPECT_EQ(io_error(IoKind::UnexpectedEof).error().diagnostic(), "Kind(UnexpectedEof)");
  EXPECT_EQ(io_error(IoKind::InvalidData, "bad frame").error().diagnostic(),
            "Custom { kind: InvalidData, error: \"bad frame\" }");
}

}  // namespace
}  // namespace qs
