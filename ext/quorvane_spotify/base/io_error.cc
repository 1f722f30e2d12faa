/*
 * Sorts I/O failures into I/O kinds and turns them into Error values. errno values and std/asio
 * error codes become an IoKind through io_kind_from_errno and io_kind_from_error_code. A single
 * table gives each kind its name, its short description and the ErrorKind it maps to. IoError
 * carries the kind together with an optional OS code and message, and the io_error* functions wrap
 * it into an Error whose kind comes from that table. No state is shared: every function is a pure
 * conversion.
 */
#include "base/io_error.h"

#include <cerrno>
#include <cstring>

#include <asio/error.hpp>
#include <fmt/format.h>

#include "base/platform/platform.h"

namespace qs {
namespace {

// One table row: the kind, the name shown in diagnostics, the short description used as text when
// there is no message, and the resulting error kind.
struct IoKindEntry {
  IoKind kind;
  std::string_view name;
  std::string_view text;
  ErrorKind error_kind;
};

// One row per I/O kind: its names and the error kind it converts to.
constexpr IoKindEntry kIoKinds[] = {
    {IoKind::kNotFound, "NotFound", "entity not found", ErrorKind::kNotFound},
    {IoKind::kPermissionDenied, "PermissionDenied", "permission denied", ErrorKind::kPermissionDenied},
    {IoKind::kConnectionRefused, "ConnectionRefused", "connection refused", ErrorKind::kUnavailable},
    {IoKind::kConnectionReset, "ConnectionReset", "connection reset", ErrorKind::kAborted},
    {IoKind::kHostUnreachable, "HostUnreachable", "host unreachable", ErrorKind::kUnknown},
    {IoKind::kNetworkUnreachable, "NetworkUnreachable", "network unreachable", ErrorKind::kUnknown},
    {IoKind::kConnectionAborted, "ConnectionAborted", "connection aborted", ErrorKind::kAborted},
    {IoKind::kNotConnected, "NotConnected", "not connected", ErrorKind::kUnavailable},
    {IoKind::kAddrInUse, "AddrInUse", "address in use", ErrorKind::kAlreadyExists},
    {IoKind::kAddrNotAvailable, "AddrNotAvailable", "address not available", ErrorKind::kUnavailable},
    {IoKind::kNetworkDown, "NetworkDown", "network down", ErrorKind::kUnknown},
    {IoKind::kBrokenPipe, "BrokenPipe", "broken pipe", ErrorKind::kAborted},
    {IoKind::kAlreadyExists, "AlreadyExists", "entity already exists", ErrorKind::kAlreadyExists},
    {IoKind::kWouldBlock, "WouldBlock", "operation would block", ErrorKind::kCancelled},
    {IoKind::kNotADirectory, "NotADirectory", "not a directory", ErrorKind::kUnknown},
    {IoKind::kIsADirectory, "IsADirectory", "is a directory", ErrorKind::kUnknown},
    {IoKind::kDirectoryNotEmpty, "DirectoryNotEmpty", "directory not empty", ErrorKind::kUnknown},
    {IoKind::kReadOnlyFilesystem, "ReadOnlyFilesystem", "read-only filesystem or storage medium", ErrorKind::kUnknown},
    {IoKind::kStorageFull, "StorageFull", "no storage space", ErrorKind::kUnknown},
    {IoKind::kInvalidInput, "InvalidInput", "invalid input parameter", ErrorKind::kInvalidArgument},
    {IoKind::kInvalidData, "InvalidData", "invalid data", ErrorKind::kFailedPrecondition},
    {IoKind::kTimedOut, "TimedOut", "timed out", ErrorKind::kDeadlineExceeded},
    {IoKind::kWriteZero, "WriteZero", "write zero", ErrorKind::kResourceExhausted},
    {IoKind::kInterrupted, "Interrupted", "operation interrupted", ErrorKind::kCancelled},
    {IoKind::kUnsupported, "Unsupported", "unsupported", ErrorKind::kUnknown},
    {IoKind::kUnexpectedEof, "UnexpectedEof", "unexpected end of file", ErrorKind::kFailedPrecondition},
    {IoKind::kOutOfMemory, "OutOfMemory", "out of memory", ErrorKind::kUnknown},
    {IoKind::kOther, "Other", "other error", ErrorKind::kUnknown},
};

// Scans the table linearly, since it is small. A kind without a row falls back to the last row,
// which is kOther, so lookups never fail.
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

// The system's own codes: errno values on Linux, Win32 and Winsock codes on
// Windows. asio reports socket errors in a system category of its own.
bool is_system_category(const std::error_category& category) {
  return category == std::system_category() || category == asio::error::get_system_category();
}

}  // namespace

// These three accessors read the same row, so a kind's name, its text and its error kind cannot
// drift apart.
std::string_view io_kind_name(IoKind kind) { return io_entry(kind).name; }
std::string_view io_kind_text(IoKind kind) { return io_entry(kind).text; }
ErrorKind error_kind_from_io_kind(IoKind kind) { return io_entry(kind).error_kind; }

// Several errno values can share a kind. For example, EACCES and EPERM are both permission denied,
// and ENOSPC and EDQUOT are both storage full. Anything not listed is kOther, so EIO becomes
// kOther and then kUnknown.
IoKind io_kind_from_errno(int error_number) {
  switch (error_number) {
    case ENOENT: return IoKind::kNotFound;
    case EACCES:
    case EPERM: return IoKind::kPermissionDenied;
    case ECONNREFUSED: return IoKind::kConnectionRefused;
    case ECONNRESET: return IoKind::kConnectionReset;
    case EHOSTUNREACH: return IoKind::kHostUnreachable;
    case ENETUNREACH: return IoKind::kNetworkUnreachable;
    case ECONNABORTED: return IoKind::kConnectionAborted;
    case ENOTCONN: return IoKind::kNotConnected;
    case EADDRINUSE: return IoKind::kAddrInUse;
    case EADDRNOTAVAIL: return IoKind::kAddrNotAvailable;
    case ENETDOWN: return IoKind::kNetworkDown;
    case EPIPE: return IoKind::kBrokenPipe;
    case EEXIST: return IoKind::kAlreadyExists;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN: return IoKind::kWouldBlock;
    case ENOTDIR: return IoKind::kNotADirectory;
    case EISDIR: return IoKind::kIsADirectory;
    case ENOTEMPTY: return IoKind::kDirectoryNotEmpty;
    case EROFS: return IoKind::kReadOnlyFilesystem;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return IoKind::kStorageFull;
    case EINVAL: return IoKind::kInvalidInput;
    case ETIMEDOUT: return IoKind::kTimedOut;
    case EINTR:
    case ECANCELED: return IoKind::kInterrupted;
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case ENOSYS:
    case EOPNOTSUPP: return IoKind::kUnsupported;
    case ENOMEM: return IoKind::kOutOfMemory;
    default: return IoKind::kOther;
  }
}

// Generic-category values are errno values already. System-category values are first converted to
// errno by the platform layer, so a Win32 or Winsock code lands on the same kind as its POSIX
// equivalent.
IoKind io_kind_from_error_code(const std::error_code& code) {
  const auto& category = code.category();
  if (category == std::generic_category()) return io_kind_from_errno(code.value());
  if (is_system_category(category)) return io_kind_from_errno(platform::errno_from_system_error(code.value()));
  if (category == asio::error::get_misc_category()) {
    // Only eof is singled out in asio's misc category. It becomes kUnexpectedEof, which maps to
    // kFailedPrecondition, and every other misc code is kOther.
    if (code == asio::error::eof) return IoKind::kUnexpectedEof;
    return IoKind::kOther;
  }
  // Name resolution (asio's netdb and addrinfo categories) and anything else.
  return IoKind::kOther;
}

// The OS code is kept as given, not converted, so on Windows the text shows the native code while
// the kind comes from its errno equivalent.
IoError IoError::from_os(int error_number, IoKind kind, std::string message) {
  return IoError(kind, error_number, std::move(message), true);
}

// has_message is false, so text() falls back to the kind's description. That is why the empty
// message here is never shown.
IoError IoError::bare(IoKind kind) { return IoError(kind, std::nullopt, "", false); }

// has_message is true even when the message is empty. This is what separates a custom error with
// empty text from a bare kind.
IoError IoError::custom(IoKind kind, std::string message) {
  return IoError(kind, std::nullopt, std::move(message), true);
}

// An OS code takes precedence over everything else. For example, ECONNREFUSED gives "Connection
// refused (os error 111)", as the test expects.
std::string IoError::text() const {
  if (os_code_) return fmt::format("{} (os error {})", message_, *os_code_);
  if (!has_message_) return std::string(io_kind_text(kind_));
  return message_;
}

// The doubled braces are fmt escapes for literal '{' and '}'. The message is printed quoted, for
// example message: "Connection refused".
std::string IoError::diagnostic() const {
  if (os_code_) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code_,
                       io_kind_name(kind_), debug_quote(message_));
  }
  if (!has_message_) return fmt::format("Kind({})", io_kind_name(kind_));
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_kind_name(kind_),
                     debug_quote(message_));
}

// The error kind is read into a local before the cause is moved. This avoids depending on the
// unspecified evaluation order of the constructor arguments.
Error io_error(IoError cause) {
  const ErrorKind kind = error_kind_from_io_kind(cause.kind());
  return Error(kind, std::make_unique<IoError>(std::move(cause)));
}

// Both the kind and the message come from the same errno value, and the message is the generic
// category's text for that value.
Error io_error_from_errno(int error_number) {
  return io_error(IoError::from_os(error_number, io_kind_from_errno(error_number),
                                   os_message(error_number)));
}

// Codes in the generic category take exactly the errno path. System-category codes keep their raw
// value and the category's message. Any other code, such as asio's misc, netdb or addrinfo
// categories, carries no OS code and only its category's message.
Error io_error_from_code(const std::error_code& code) {
  if (code.category() == std::generic_category()) return io_error_from_errno(code.value());
  if (is_system_category(code.category())) {
    return io_error(IoError::from_os(code.value(), io_kind_from_error_code(code), code.message()));
  }
  return io_error(IoError::custom(io_kind_from_error_code(code), code.message()));
}

// The message is used as the text even when it is empty.
Error io_error(IoKind kind, std::string message) {
  return io_error(IoError::custom(kind, std::move(message)));
}

Error io_error(IoKind kind) { return io_error(IoError::bare(kind)); }

}  // namespace qs
