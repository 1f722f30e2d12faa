#include "session/core/mercury_error.h"

#include <fmt/format.h>

namespace qs {
namespace {

struct MercuryErrorRow {
  MercuryErrorCase error_case;
  std::string_view variant;
  ErrorKind kind;
  std::string_view prefix;  // the detail follows
  bool quoted;              // the diagnostic form shows the detail as a quoted text
};

constexpr MercuryErrorRow kMercuryErrors[] = {
    // A Mercury packet other than an event, with no message of its sequence in progress.
    {MercuryErrorCase::kUnexpectedPacketType, "UnexpectedPacketType", ErrorKind::kUnimplemented,
     "error handling packet type: ", false},
    // A completed message that no component takes (an error status, an unclaimed event).
    {MercuryErrorCase::kUnhandledResponse, "UnhandledResponse", ErrorKind::kUnavailable,
     "error handling Mercury response: ", false},
    // A length that promises more bytes than the packet holds, or a message without parts.
    {MercuryErrorCase::kMalformedPacket, "MalformedPacket", ErrorKind::kFailedPrecondition,
     "malformed Mercury packet: ", true},
    // A new message while the limit of unfinished ones is reached.
    {MercuryErrorCase::kTooManyMessages, "TooManyMessages", ErrorKind::kResourceExhausted,
     "too many unfinished Mercury messages: ", false},
};

}  // namespace

Error mercury_error(MercuryErrorCase error_case, std::string detail) {
  for (const auto& row : kMercuryErrors) {
    if (row.error_case != error_case) continue;
    std::string text = fmt::format("{}{}", row.prefix, detail);
    std::string payload = row.quoted ? debug_quote(detail) : std::move(detail);
    return Error(row.kind, std::make_unique<ComponentError>(row.variant, std::move(text), std::move(payload)));
  }
  return Error(ErrorKind::kInternal, "unknown Mercury error");
}

}  // namespace qs
