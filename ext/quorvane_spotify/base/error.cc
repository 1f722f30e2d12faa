/*
 * Gives the error kinds their names and descriptions, quotes text in debug form, and builds the
 * text and diagnostic forms of an Error from its kind and its cause. Lookups go through one table
 * indexed by the kind's byte. Every value outside 1..16 falls back to entry 0, so any byte can be
 * read safely. An Error never holds a null cause, because its constructors substitute an empty
 * plain-text one.
 */
#include "base/error.h"

#include <array>

#include <fmt/format.h>

namespace qs {
namespace {

struct KindEntry {
  std::string_view name;
  std::string_view text;
};

// Indexed by the kind's value; entry 0 stands for every value that is no kind.
constexpr std::array<KindEntry, 17> kKinds = {{
    {"DoNotUse", "Operation must not be used"},
    {"Cancelled", "The operation was cancelled by the caller"},
    {"Unknown", "Unknown error"},
    {"InvalidArgument", "Client specified an invalid argument"},
    {"DeadlineExceeded", "Deadline expired before operation could complete"},
    {"NotFound", "Requested entity was not found"},
    {"AlreadyExists", "Attempt to create entity that already exists"},
    {"PermissionDenied", "Permission denied"},
    {"ResourceExhausted", "Resource has been exhausted"},
    {"FailedPrecondition", "Invalid state"},
    {"Aborted", "Operation aborted"},
    {"OutOfRange", "Operation attempted past the valid range"},
    {"Unimplemented", "Not implemented"},
    {"Internal", "Internal error"},
    {"Unavailable", "Service unavailable"},
    {"DataLoss", "Unrecoverable data loss or corruption"},
    {"Unauthenticated", "No valid authentication credentials"},
}};

// Value -1 (DoNotUse), 0, 17 or -128 all read entry 0, so the array is never indexed out of range.
const KindEntry& entry_of(ErrorKind kind) {
  const int value = error_kind_value(kind);
  return kKinds[value >= 1 && value <= 16 ? value : 0];
}

}  // namespace

std::string_view error_kind_text(ErrorKind kind) { return entry_of(kind).text; }
std::string_view error_kind_name(ErrorKind kind) { return entry_of(kind).name; }

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out.push_back(c);
        }
      }
    }
  }
  out.push_back('"');
  return out;
}

ErrorCause::~ErrorCause() = default;

std::string ErrorMessage::diagnostic() const {
  return "ErrorMessage(" + debug_quote(message_) + ")";
}

ComponentError::ComponentError(std::string_view variant, std::string text,
                               std::optional<std::string> payload_diagnostic,
                               std::unique_ptr<ErrorCause> source)
    : variant_(variant),
      text_(std::move(text)),
      payload_diagnostic_(std::move(payload_diagnostic)),
      source_(std::move(source)) {}

std::string ComponentError::diagnostic() const {
  // A variant without a payload shows its bare name, as "NotConnected"; one with a payload shows,
  // for example, "StatusCode(503)".
  if (!payload_diagnostic_) return variant_;
  return variant_ + "(" + *payload_diagnostic_ + ")";
}

// A null cause is replaced with an empty plain-text cause, which keeps the never-null rule that
// text(), diagnostic() and cause() rely on.
Error::Error(ErrorKind kind, std::unique_ptr<ErrorCause> cause)
    : kind_(kind), cause_(cause ? std::move(cause) : std::make_unique<PlainTextCause>("")) {}

Error::Error(ErrorKind kind, std::string text)
    : kind_(kind), cause_(std::make_unique<PlainTextCause>(std::move(text))) {}

Error Error::message(ErrorKind kind, std::string text) {
  return Error(kind, std::make_unique<ErrorMessage>(std::move(text)));
}

std::string Error::text() const {
  // "{{" and "}}" are literal braces: kind Unavailable with cause text "Session is not connected"
  // gives "Service unavailable { Session is not connected }".
  return fmt::format("{} {{ {} }}", error_kind_text(kind_), cause_->text());
}

std::string Error::diagnostic() const {
  return fmt::format("Error {{ kind: {}, error: {} }}", error_kind_name(kind_),
                     cause_->diagnostic());
}

Error channel_closed_error() { return Error::message(ErrorKind::kInternal, "channel closed"); }

Error semaphore_closed_error() {
  return Error::message(ErrorKind::kResourceExhausted, "semaphore closed");
}

}  // namespace qs
