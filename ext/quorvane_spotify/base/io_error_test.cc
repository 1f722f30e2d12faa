/*
 * Tests the conversion chain end to end. A table checks that each errno value reaches the expected
 * IoKind and ErrorKind through all three entry points: raw errno, a system-category code and a
 * generic-category code. Further tests cover kinds that only the connection layer reports, several
 * asio error codes, and the exact text and diagnostic strings for the OS, bare and custom forms of
 * IoError.
 */
#include "base/io_error.h"

#include <cerrno>

#include <asio/error.hpp>
#include <gtest/gtest.h>

namespace qs {
namespace {

// One row: an errno value, the IoKind it must map to, and the ErrorKind the resulting Error must
// carry.
struct ErrnoCase {
  int error_number;
  IoKind io_kind;
  ErrorKind kind;
};
const ErrnoCase kErrnoCases[] = {
    {ENOENT, IoKind::kNotFound, ErrorKind::kNotFound},
    {EACCES, IoKind::kPermissionDenied, ErrorKind::kPermissionDenied},
    {EPERM, IoKind::kPermissionDenied, ErrorKind::kPermissionDenied},
    {ECONNREFUSED, IoKind::kConnectionRefused, ErrorKind::kUnavailable},
    {ENOTCONN, IoKind::kNotConnected, ErrorKind::kUnavailable},
    {EADDRNOTAVAIL, IoKind::kAddrNotAvailable, ErrorKind::kUnavailable},
    {ECONNRESET, IoKind::kConnectionReset, ErrorKind::kAborted},
    {ECONNABORTED, IoKind::kConnectionAborted, ErrorKind::kAborted},
    {EPIPE, IoKind::kBrokenPipe, ErrorKind::kAborted},
    {EADDRINUSE, IoKind::kAddrInUse, ErrorKind::kAlreadyExists},
    {EEXIST, IoKind::kAlreadyExists, ErrorKind::kAlreadyExists},
    {EAGAIN, IoKind::kWouldBlock, ErrorKind::kCancelled},
    {EINTR, IoKind::kInterrupted, ErrorKind::kCancelled},
    {ECANCELED, IoKind::kInterrupted, ErrorKind::kCancelled},
    {EINVAL, IoKind::kInvalidInput, ErrorKind::kInvalidArgument},
    {ETIMEDOUT, IoKind::kTimedOut, ErrorKind::kDeadlineExceeded},
    {EHOSTUNREACH, IoKind::kHostUnreachable, ErrorKind::kUnknown},
    {ENETUNREACH, IoKind::kNetworkUnreachable, ErrorKind::kUnknown},
    {ENETDOWN, IoKind::kNetworkDown, ErrorKind::kUnknown},
    {ENOSPC, IoKind::kStorageFull, ErrorKind::kUnknown},
    {ENOMEM, IoKind::kOutOfMemory, ErrorKind::kUnknown},
    {ENOTDIR, IoKind::kNotADirectory, ErrorKind::kUnknown},
    {EIO, IoKind::kOther, ErrorKind::kUnknown},
};

// Each row runs through three entry points. SCOPED_TRACE prints the errno value on failure, so a
// failing row can be identified among the many.
TEST(IoErrorTest, ErrnoToIoKindToErrorKind) {
  for (const auto& c : kErrnoCases) {
    SCOPED_TRACE(c.error_number);
    EXPECT_EQ(io_kind_from_errno(c.error_number), c.io_kind);
    EXPECT_EQ(io_error_from_errno(c.error_number).kind(), c.kind);
    EXPECT_EQ(io_error_from_code(std::error_code(c.error_number, std::system_category())).kind(),
              c.kind);
    EXPECT_EQ(io_error_from_code(std::error_code(c.error_number, std::generic_category())).kind(), c.kind);
    // The system's message and code, as from errno itself.
    EXPECT_EQ(io_error_from_code(std::error_code(c.error_number, std::system_category())).text(),
              io_error_from_errno(c.error_number).text());
  }
}

// Most of these kinds have no errno mapping and are reached only through io_error(kind). Both the
// bare and the message-carrying forms must keep the table's error kind.
TEST(IoErrorTest, KindsWithoutOsCode) {
  const std::pair<IoKind, ErrorKind> cases[] = {
      {IoKind::kInvalidData, ErrorKind::kFailedPrecondition},
      {IoKind::kUnexpectedEof, ErrorKind::kFailedPrecondition},
      {IoKind::kWriteZero, ErrorKind::kResourceExhausted},
      {IoKind::kTimedOut, ErrorKind::kDeadlineExceeded},
      {IoKind::kOther, ErrorKind::kUnknown},
  };
  for (const auto& [io_kind, kind] : cases) {
    SCOPED_TRACE(io_kind_name(io_kind));
    EXPECT_EQ(io_error(io_kind).kind(), kind);
    EXPECT_EQ(io_error(io_kind, "detail").kind(), kind);
  }
}

// asio's error enums convert to std::error_code. host_not_found falls in the netdb category and so
// ends as kOther, then kUnknown. operation_aborted counts as interrupted and so ends as
// kCancelled.
TEST(IoErrorTest, AsioCodes) {
  EXPECT_EQ(io_kind_from_error_code(asio::error::eof), IoKind::kUnexpectedEof);
  EXPECT_EQ(io_error_from_code(asio::error::eof).kind(), ErrorKind::kFailedPrecondition);
  EXPECT_EQ(io_error_from_code(asio::error::connection_refused).kind(), ErrorKind::kUnavailable);
  EXPECT_EQ(io_error_from_code(asio::error::operation_aborted).kind(), ErrorKind::kCancelled);
  EXPECT_EQ(io_error_from_code(asio::error::timed_out).kind(), ErrorKind::kDeadlineExceeded);
  EXPECT_EQ(io_error_from_code(asio::error::host_not_found).kind(), ErrorKind::kUnknown);
}

TEST(IoErrorTest, TextAndDiagnosticForms) {
  const Error os = io_error_from_errno(ECONNREFUSED);
  // 111 is the ECONNREFUSED value these expected strings are written for.
  EXPECT_EQ(os.error().text(), "Connection refused (os error 111)");
  EXPECT_EQ(os.diagnostic(),
            "Error { kind: Unavailable, error: Os { code: 111, kind: ConnectionRefused, "
            "message: \"Connection refused\" } }");
  // The outer Error text wraps the cause's text, which for a bare kind is the kind's description
  // from the table.
  EXPECT_EQ(io_error(IoKind::kUnexpectedEof).text(), "Invalid state { unexpected end of file }");
  EXPECT_EQ(io_error(IoKind::kUnexpectedEof).error().diagnostic(), "Kind(UnexpectedEof)");
  // A message turns a bare kind into the Custom form, and the message appears quoted.
  EXPECT_EQ(io_error(IoKind::kInvalidData, "bad frame").error().diagnostic(),
            "Custom { kind: InvalidData, error: \"bad frame\" }");
}

}  // namespace
}  // namespace qs
