// I/O failures: errno values and asio/std error codes sorted into I/O kinds,
// and I/O kinds into error kinds. Each rule lives here once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace qs {

// How an I/O failure is classified before it becomes an ErrorKind.
enum class IoKind {
  kNotFound,
  kPermissionDenied,
  kConnectionRefused,
  kConnectionReset,
  kHostUnreachable,
  kNetworkUnreachable,
  kConnectionAborted,
  kNotConnected,
  kAddrInUse,
  kAddrNotAvailable,
  kNetworkDown,
  kBrokenPipe,
  kAlreadyExists,
  kWouldBlock,
  kNotADirectory,
  kIsADirectory,
  kDirectoryNotEmpty,
  kReadOnlyFilesystem,
  kStorageFull,
  kInvalidInput,
  kInvalidData,
  kTimedOut,
  kWriteZero,
  kInterrupted,
  kUnsupported,
  kUnexpectedEof,
  kOutOfMemory,
  kOther,
};

// The kind's name ("ConnectionRefused") and its short description
// ("connection refused").
std::string_view io_kind_name(IoKind kind);
std::string_view io_kind_text(IoKind kind);

// errno value -> I/O kind (ECANCELED, which asio uses for a cancelled
// operation, counts as interrupted).
IoKind io_kind_from_errno(int error_number);
// A std::error_code from the system/generic categories or from asio's misc,
// netdb and addrinfo categories -> I/O kind (asio's eof is an unexpected end
// of file; name-resolution failures are Other).
IoKind io_kind_from_error_code(const std::error_code& code);

// I/O kind -> error kind.
ErrorKind error_kind_from_io_kind(IoKind kind);

// The cause carried by an I/O Error.
//   with an OS code: text "<message> (os error <n>)",
//                    diagnostic Os { code: n, kind: K, message: "..." }
//   bare kind:       text is the kind's description, diagnostic Kind(K)
//   kind + message:  text is the message, diagnostic Custom { kind: K, error: "..." }
class IoError final : public ErrorCause {
 public:
  static IoError from_os(int error_number, IoKind kind, std::string message);
  static IoError bare(IoKind kind);
  static IoError custom(IoKind kind, std::string message);

  IoKind kind() const { return kind_; }
  std::optional<int> os_code() const { return os_code_; }
  std::string text() const override;
  std::string diagnostic() const override;

 private:
  IoError(IoKind kind, std::optional<int> os_code, std::string message, bool has_message)
      : kind_(kind), os_code_(os_code), message_(std::move(message)), has_message_(has_message) {}
  IoKind kind_;
  std::optional<int> os_code_;
  std::string message_;
  bool has_message_;
};

// Conversions to Error; the kind follows the I/O kind.
Error io_error(IoError cause);
Error io_error_from_errno(int error_number);
Error io_error_from_code(const std::error_code& code);
// What the connection layer reports: a kind and a text.
Error io_error(IoKind kind, std::string message);
Error io_error(IoKind kind);

}  // namespace qs
