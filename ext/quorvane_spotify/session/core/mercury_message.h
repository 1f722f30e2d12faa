// Mercury messages as the access point carries them in packets 0xb2..0xb5.
//
// Payload of one packet (integers big-endian):
//   u16 sequence length S | S bytes sequence | u8 flags | u16 part count N |
//   N times: u16 length L | L bytes
// flags 1: this packet completes the message; 2: its last part continues in
// the next packet; other values: more packets follow. A completed message is
// a list of parts: the first is a MercuryHeader, the rest the payload.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace qs {

using MercuryBytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kMercuryFlagFinal = 1;
inline constexpr std::uint8_t kMercuryFlagPartial = 2;

// The bounds of one message. The client asks for nothing over Mercury: what
// arrives are pushed events of a few kilobytes in a handful of parts, which it
// drops. The bounds leave them some hundred times that room, while 64 open
// messages at their bounds stay near 150 MB (an empty part costs a vector).
inline constexpr std::size_t kMaxMercuryMessageParts = 2048;
inline constexpr std::size_t kMaxMercuryMessageBytes = std::size_t{2} << 20;

struct MercuryPacketHead {
  MercuryBytes sequence;
  std::uint8_t flags = 0;
  std::uint16_t part_count = 0;
  std::span<const std::uint8_t> parts;  // the rest of the payload, unread
};

// The fields before the parts; FailedPrecondition when the payload ends early.
Result<MercuryPacketHead> read_mercury_head(std::span<const std::uint8_t> payload);

// One message still being received.
struct MercuryAssembly {
  std::vector<MercuryBytes> parts;
  std::optional<MercuryBytes> partial;  // continued by the next packet's first part
  std::size_t bytes = 0;                 // in all parts, the partial one included
};

// Adds the parts of `head` to `assembly`. Every length is checked before
// anything is added: a packet that promises more bytes than it holds, or that
// takes the message past kMaxMercuryMessageParts or kMaxMercuryMessageBytes,
// fails (FailedPrecondition) and leaves the assembly as it was.
Result<void> add_mercury_parts(MercuryAssembly& assembly, const MercuryPacketHead& head);

struct MercuryResponse {
  std::string uri;
  std::int32_t status_code = 0;
  std::vector<MercuryBytes> payload;

  // MercuryResponse { uri: "..", status_code: .., payload: [[1, 2], []] }
  std::string debug() const;
};

// The completed message: header decoded from the first part. A message
// without parts, or a header that does not decode, fails (FailedPrecondition).
Result<MercuryResponse> finish_mercury_message(MercuryAssembly assembly);

}  // namespace qs
