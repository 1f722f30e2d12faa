/*
 * Builds the session's two errors: NotConnected as Unavailable, and an unknown packet type as
 * Unimplemented, carrying the type in decimal.
 */
#include "session/core/session_error.h"

#include <fmt/format.h>

namespace qs {

Error session_not_connected() {
  return Error(ErrorKind::kUnavailable, std::make_unique<ComponentError>("NotConnected", "Session is not connected"));
}

Error session_unknown_packet(std::uint8_t packet_type) {
  return Error(ErrorKind::kUnimplemented,
               std::make_unique<ComponentError>("Packet", fmt::format("packet {} unknown", packet_type),
                                                std::to_string(packet_type)));
}

}  // namespace qs
