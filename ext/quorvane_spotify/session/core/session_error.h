// The session's own errors (SessionError) as Errors:
//   NotConnected   Unavailable     "Session is not connected"
//   Packet(type)   Unimplemented   "packet <type in decimal> unknown"
#pragma once

#include <cstdint>

#include "base/error.h"

namespace qs {

Error session_not_connected();
Error session_unknown_packet(std::uint8_t packet_type);

}  // namespace qs
