/*
 * Sorts I/O failures into IoKind values, from errno numbers or from std::error_code values of the
 * standard and asio categories, and maps each IoKind to a general ErrorKind through one table. An
 * IoError takes one of three forms: an OS form with errno and system message, a custom form with a
 * message, or a bare kind. text() and diagnostic() render each form differently. The io_error
 * helpers build the IoError, look up its ErrorKind and wrap it in an Error that owns it. Codes in
 * errno-valued categories go through the errno path, so their text comes from the system message,
 * not from error_code::message().
 */
#include "session/base/io_error.h"

#include <cerrno>
#include <cstring>

#include <asio/error.hpp>
#include <fmt/format.h>

namespace qs {
namespace {

// name is what diagnostic() prints for the kind; text is what text() gives for a bare error with
// no message.
struct IoKindEntry {
  IoKind kind;
  std::string_view name;
  std::string_view text;
  ErrorKind error_kind;
};

// One row per I/O kind: its names and the error kind it converts to.
constexpr IoKindEntry kIoKinds[] = {
    {IoKind::NotFound, "NotFound", "entity not found", ErrorKind::NotFound},
    {IoKind::PermissionDenied, "PermissionDenied", "permission denied", ErrorKind::PermissionDenied},
    {IoKind::ConnectionRefused, "ConnectionRefused", "connection refused", ErrorKind::Unavailable},
    {IoKind::ConnectionReset, "ConnectionReset", "connection reset", ErrorKind::Aborted},
    {IoKind::HostUnreachable, "HostUnreachable", "host unreachable", ErrorKind::Unknown},
    {IoKind::NetworkUnreachable, "NetworkUnreachable", "network unreachable", ErrorKind::Unknown},
    {IoKind::ConnectionAborted, "ConnectionAborted", "connection aborted", ErrorKind::Aborted},
    {IoKind::NotConnected, "NotConnected", "not connected", ErrorKind::Unavailable},
    {IoKind::AddrInUse, "AddrInUse", "address in use", ErrorKind::AlreadyExists},
    {IoKind::AddrNotAvailable, "AddrNotAvailable", "address not available", ErrorKind::Unavailable},
    {IoKind::NetworkDown, "NetworkDown", "network down", ErrorKind::Unknown},
    {IoKind::BrokenPipe, "BrokenPipe", "broken pipe", ErrorKind::Aborted},
    {IoKind::AlreadyExists, "AlreadyExists", "entity already exists", ErrorKind::AlreadyExists},
    {IoKind::WouldBlock, "WouldBlock", "operation would block", ErrorKind::Cancelled},
    {IoKind::NotADirectory, "NotADirectory", "not a directory", ErrorKind::Unknown},
    {IoKind::IsADirectory, "IsADirectory", "is a directory", ErrorKind::Unknown},
    {IoKind::DirectoryNotEmpty, "DirectoryNotEmpty", "directory not empty", ErrorKind::Unknown},
    {IoKind::ReadOnlyFilesystem, "ReadOnlyFilesystem", "read-only filesystem or storage medium", ErrorKind::Unknown},
    {IoKind::StorageFull, "StorageFull", "no storage space", ErrorKind::Unknown},
    {IoKind::InvalidInput, "InvalidInput", "invalid input parameter", ErrorKind::InvalidArgument},
    {IoKind::InvalidData, "InvalidData", "invalid data", ErrorKind::FailedPrecondition},
    {IoKind::TimedOut, "TimedOut", "timed out", ErrorKind::DeadlineExceeded},
    {IoKind::WriteZero, "WriteZero", "write zero", ErrorKind::ResourceExhausted},
    {IoKind::Interrupted, "Interrupted", "operation interrupted", ErrorKind::Cancelled},
    {IoKind::Unsupported, "Unsupported", "unsupported", ErrorKind::Unknown},
    {IoKind::UnexpectedEof, "UnexpectedEof", "unexpected end of file", ErrorKind::FailedPrecondition},
    {IoKind::OutOfMemory, "OutOfMemory", "out of memory", ErrorKind::Unknown},
    {IoKind::Other, "Other", "other error", ErrorKind::Unknown},
};

// Linear scan; a kind with no row gets the last row, so Other must stay last for that fallback to
// hold.
const IoKindEntry& io_entry(IoKind kind) {
  for (const auto& entry : kIoKinds) {
    if (entry.kind == kind) return entry;
  }
  return kIoKinds[std::size(kIoKinds) - 1];
}

std::string os_message(int error_number) {
  // std::generic_category gives strerror's text without its thread-safety trouble.
  return std::generic_category().message(error_number);
}

// asio reports socket errors in a system category of its own, valued as errno.
bool is_errno_category(const std::error_category& category) {
  return category == std::system_category() || category == std::generic_category() ||
         category == asio::error::get_system_category();
}

}  // namespace

std::string_view io_kind_name(IoKind kind) { return io_entry(kind).name; }
std::string_view io_kind_text(IoKind kind) { return io_entry(kind).text; }
ErrorKind error_kind_from_io_kind(IoKind kind) { return io_entry(kind).error_kind; }

// Several errno values fold into one kind (EACCES and EPERM, ENOSPC and EDQUOT, EINTR and
// ECANCELED, ENOSYS and EOPNOTSUPP); any value without a case, EIO for one, becomes Other. Two
// case labels with equal values would not compile, so a platform alias of a listed value cannot
// get its own case.
IoKind io_kind_from_errno(int error_number) {
  switch (error_number) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case ECONNRESET: return IoKind::ConnectionReset;
    case EHOSTUNREACH: return IoKind::HostUnreachable;
    case ENETUNREACH: return IoKind::NetworkUnreachable;
    case ECONNABORTED: return IoKind::ConnectionAborted;
    case ENOTCONN: return IoKind::NotConnected;
    case EADDRINUSE: return IoKind::AddrInUse;
    case EADDRNOTAVAIL: return IoKind::AddrNotAvailable;
    case ENETDOWN: return IoKind::NetworkDown;
    case EPIPE: return IoKind::BrokenPipe;
    case EEXIST: return IoKind::AlreadyExists;
    case EAGAIN: return IoKind::WouldBlock;  // EWOULDBLOCK is the same value on Linux
    case ENOTDIR: return IoKind::NotADirectory;
    case EISDIR: return IoKind::IsADirectory;
    case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
    case EROFS: return IoKind::ReadOnlyFilesystem;
    case ENOSPC:
    case EDQUOT: return IoKind::StorageFull;
    case EINVAL: return IoKind::InvalidInput;
    case ETIMEDOUT: return IoKind::TimedOut;
    case EINTR:
    case ECANCELED: return IoKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoKind::Unsupported;
    case ENOMEM: return IoKind::OutOfMemory;
    default: return IoKind::Other;
  }
}

// In asio's misc category only eof has a kind of its own, UnexpectedEof; every other code there
// becomes Other.
IoKind io_kind_from_error_code(const std::error_code& code) {
  const auto& category = code.category();
  if (is_errno_category(category)) return io_kind_from_errno(code.value());
  if (category == asio::error::get_misc_category()) {
    if (code == asio::error::eof) return IoKind::UnexpectedEof;
    return IoKind::Other;
  }
  // Name resolution (asio's netdb and addrinfo categories) and anything else.
  return IoKind::Other;
}

// has_message is true here, so text() and diagnostic() take the OS form, which shows both code and
// message.
IoError IoError::from_os(int error_number, IoKind kind, std::string message) {
  return IoError(kind, error_number, std::move(message), true);
}

// has_message false tells a bare error apart from a custom one with an empty message; only the
// bare one falls back to the table text.
IoError IoError::bare(IoKind kind) { return IoError(kind, std::nullopt, "", false); }

IoError IoError::custom(IoKind kind, std::string message) {
  return IoError(kind, std::nullopt, std::move(message), true);
}

// The OS form comes first: a from_os error with message "Connection refused" renders as that
// message plus " (os error N)", where N is the errno given.
std::string IoError::text() const {
  if (os_code_) return fmt::format("{} (os error {})", message_, *os_code_);
  if (!has_message_) return std::string(io_kind_text(kind_));
  return message_;
}

// Doubled braces are literal braces in fmt; the message passes through debug_quote, so the tests
// expect it in double quotes.
std::string IoError::diagnostic() const {
  if (os_code_) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code_,
                       io_kind_name(kind_), debug_quote(message_));
  }
  if (!has_message_) return fmt::format("Kind({})", io_kind_name(kind_));
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_kind_name(kind_),
                     debug_quote(message_));
}

// The ErrorKind is read before cause is moved into the heap-owned IoError that the returned Error
// keeps.
Error io_error(IoError cause) {
  const ErrorKind kind = error_kind_from_io_kind(cause.kind());
  return Error(kind, std::make_unique<IoError>(std::move(cause)));
}

Error io_error_from_errno(int error_number) {
  return io_error(IoError::from_os(error_number, io_kind_from_errno(error_number),
                                   os_message(error_number)));
}

// asio's eof is not errno-valued, so it takes the second path: UnexpectedEof from the misc
// category, then FailedPrecondition from the table, with the code's own message.
Error io_error_from_code(const std::error_code& code) {
  if (is_errno_category(code.category())) return io_error_from_errno(code.value());
  return io_error(IoError::custom(io_kind_from_error_code(code), code.message()));
}

// Custom form: the message replaces the table text in text(), and the kind still picks the
// ErrorKind.
Error io_error(IoKind kind, std::string message) {
  return io_error(IoError::custom(kind, std::move(message)));
}

// Bare form: text() gives the kind's table text, such as "unexpected end of file".
Error io_error(IoKind kind) { return io_error(IoError::bare(kind)); }

}  // namespace qs
