// The bridge's two standard streams as one byte channel: requests come in,
// responses go out. Every call either completes or fails; a failure ends the bridge.
#pragma once

#include <cstdint>
#include <span>

namespace quorvane::bridge {

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // True when exactly `buffer.size()` bytes were read; false at end of input or on error.
  virtual bool ReadExact(std::span<std::uint8_t> buffer) = 0;
  // As ReadExact, but also false when the bytes are not all in before `deadline_ms`
  // of the channel's clock. Used only before the handshake.
  virtual bool ReadExactBefore(std::span<std::uint8_t> buffer, std::uint64_t deadline_ms) = 0;
  // True when every byte was written.
  virtual bool WriteAll(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace quorvane::bridge
