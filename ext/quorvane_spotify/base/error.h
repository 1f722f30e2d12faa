// The one error type of the streaming library's lower layers.
//
// An `Error` is a kind (the gRPC status codes, stored in one signed byte) plus
// an owned cause. Callers decide by kind alone; the cause is there for people
// reading logs. Results are `Result<T>` (a tl::expected<T, Error>), unwrapped
// with QS_TRY in ordinary functions and QS_CO_TRY in coroutines.
//
// Threading: an Error is a move-only value; its cause is immutable once built,
// so a moved Error can be read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace qs {

// The numeric values are part of the contract: the engine tests them with a
// bit mask, so they are the gRPC codes, not a declaration order.
enum class ErrorKind : std::int8_t {
  kCancelled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
  kDoNotUse = -1,
};

// The kind's description ("Service unavailable"); any value outside 1..16
// reads as the DoNotUse text.
std::string_view error_kind_text(ErrorKind kind);
// The kind's name as written above ("Unavailable"); values that name no kind
// read "DoNotUse".
std::string_view error_kind_name(ErrorKind kind);
// The signed byte as stored.
constexpr int error_kind_value(ErrorKind kind) { return static_cast<int>(kind); }
// Bit n set for kind value n (1..16); every other value gives 0, so a mask
// test never shifts by a negative or oversized count.
constexpr std::uint32_t error_kind_bit(ErrorKind kind) {
  const int value = error_kind_value(kind);
  return value >= 1 && value <= 16 ? (std::uint32_t{1} << value) : 0;
}

// Rust-style debug quoting: the text in double quotes, with \" \\ \n \r \t \0
// and \u{..} for other control characters.
std::string debug_quote(std::string_view text);

// The cause held by an Error: a text form, a diagnostic form and an optional
// cause of its own. Implementations are immutable after construction.
class ErrorCause {
 public:
  virtual ~ErrorCause();
  virtual std::string text() const = 0;
  virtual std::string diagnostic() const = 0;
  virtual const ErrorCause* cause() const { return nullptr; }
};

// A cause that carries only a text; diagnostic form ErrorMessage("text").
class ErrorMessage final : public ErrorCause {
 public:
  explicit ErrorMessage(std::string message) : message_(std::move(message)) {}
  std::string text() const override { return message_; }
  std::string diagnostic() const override;

 private:
  std::string message_;
};

// A component passing a message instead of an error object; diagnostic form
// is the quoted text.
class PlainTextCause final : public ErrorCause {
 public:
  explicit PlainTextCause(std::string message) : message_(std::move(message)) {}
  std::string text() const override { return message_; }
  std::string diagnostic() const override { return debug_quote(message_); }

 private:
  std::string message_;
};

// A variant of a module's own error enumeration: diagnostic form is the
// variant name, followed by the payload's diagnostic form in parentheses when
// the variant has a payload. An optional source error is its cause.
class ComponentError final : public ErrorCause {
 public:
  ComponentError(std::string_view variant, std::string text,
                 std::optional<std::string> payload_diagnostic = std::nullopt,
                 std::unique_ptr<ErrorCause> source = nullptr);
  std::string text() const override { return text_; }
  std::string diagnostic() const override;
  const ErrorCause* cause() const override { return source_.get(); }
  std::string_view variant() const { return variant_; }

 private:
  std::string variant_;
  std::string text_;
  std::optional<std::string> payload_diagnostic_;
  std::unique_ptr<ErrorCause> source_;
};

class Error {
 public:
  Error(ErrorKind kind, std::unique_ptr<ErrorCause> cause);
  // A plain-text cause (a failure described in words).
  Error(ErrorKind kind, std::string text);
  Error(ErrorKind kind, const char* text) : Error(kind, std::string(text)) {}

  // An ErrorMessage cause.
  static Error message(ErrorKind kind, std::string text);

  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() = default;

  ErrorKind kind() const { return kind_; }
  // The wrapped cause.
  const ErrorCause& error() const { return *cause_; }
  // The wrapped cause's own cause (the next link of the chain), or null.
  const ErrorCause* cause() const { return cause_->cause(); }

  // "<kind text> { <cause text> }"
  std::string text() const;
  // "Error { kind: <name>, error: <cause diagnostic> }"
  std::string diagnostic() const;

 private:
  ErrorKind kind_;
  std::unique_ptr<ErrorCause> cause_;  // never null
};

// The two failures of task plumbing, with the causes the callers expect.
Error channel_closed_error();    // Internal, ErrorMessage "channel closed"
Error semaphore_closed_error();  // ResourceExhausted, ErrorMessage "semaphore closed"

// A value or the Error that took its place. [[nodiscard]] on the class makes
// every call whose Result is dropped a compile error (warnings are errors).
template <typename T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using Base = tl::expected<T, Error>;
  using Base::Base;
  // tl::expected's own moves are not inherited; monadic helpers return the base.
  Result(Base&& other) noexcept(std::is_nothrow_move_constructible_v<Base>)
      : Base(std::move(other)) {}
};

inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

// Error is move-only, so tl::expected::value() (which copies the error into
// its exception) does not compile: read values with operator* after a check.
namespace try_detail {
template <typename T>
T take_value(tl::expected<T, Error>& result) { return std::move(*result); }
inline void take_value(tl::expected<void, Error>&) {}
}  // namespace try_detail

}  // namespace qs

// Unwraps a Result: yields the value, or returns the error from the enclosing
// function (whose return type must accept tl::unexpected<qs::Error>).
// Uses a statement expression (GCC and Clang).
#define QS_TRY(...)                                                        \
  ({                                                                       \
    auto qs_try_result_ = (__VA_ARGS__);                                   \
    if (!qs_try_result_.has_value())                                       \
      return ::qs::fail(std::move(qs_try_result_).error());                \
    ::qs::try_detail::take_value(qs_try_result_);                          \
  })

// The same for coroutines (asio::awaitable<Result<T>> and the like): the
// error leaves with co_return. g++ 12 fails on co_await inside a statement
// expression, so an awaited result goes through QS_CO_TRY_ASSIGN or
// QS_CO_TRY_VOID below, or into a variable first.
#define QS_CO_TRY(...)                                                     \
  ({                                                                       \
    auto qs_try_result_ = (__VA_ARGS__);                                   \
    if (!qs_try_result_.has_value())                                       \
      co_return ::qs::fail(std::move(qs_try_result_).error());             \
    ::qs::try_detail::take_value(qs_try_result_);                          \
  })

#define QS_TRY_CONCAT_INNER_(a, b) a##b
#define QS_TRY_CONCAT_(a, b) QS_TRY_CONCAT_INNER_(a, b)
#define QS_TRY_TEMP_ QS_TRY_CONCAT_(qs_co_try_result_, __LINE__)

// Statement forms for coroutines, plain statements only:
//   QS_CO_TRY_ASSIGN(auto reply, co_await client.request(...));
//   QS_CO_TRY_VOID(co_await channel.send(...));
#define QS_CO_TRY_ASSIGN(declaration, ...)                                 \
  auto QS_TRY_TEMP_ = (__VA_ARGS__);                                       \
  if (!QS_TRY_TEMP_.has_value())                                           \
    co_return ::qs::fail(std::move(QS_TRY_TEMP_).error());                 \
  declaration = std::move(*QS_TRY_TEMP_)

#define QS_CO_TRY_VOID(...)                                                \
  do {                                                                     \
    auto qs_co_try_void_ = (__VA_ARGS__);                                  \
    if (!qs_co_try_void_.has_value())                                      \
      co_return ::qs::fail(std::move(qs_co_try_void_).error());            \
  } while (0)
