// Frames of the enciphered access-point connection.
//
// Wire layout of one frame (frames follow each other with nothing between):
//   offset 0      1 byte   packet type           enciphered
//   offset 1      2 bytes  payload length N, BE  enciphered
//   offset 3      N bytes  payload               enciphered
//   offset 3 + N  4 bytes  MAC                   clear
// The header and the payload are one cipher and MAC stream. The Shannon state
// of each direction restarts for every frame with that direction's frame
// counter as a 4-byte big-endian nonce; the counters wrap at 2^32.
//
// The send and receive directions are separate objects, so a reader and a
// writer driven from one strand never touch the same state and need no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/byte_queue.h"
#include "base/error.h"
#include "session/ap/shannon.h"

namespace qs {

inline constexpr std::size_t kApFrameHeaderSize = 3;
inline constexpr std::size_t kApFrameMacSize = 4;
inline constexpr std::size_t kApFrameMaxPayload = 65535;
inline constexpr std::size_t kApKeySize = 32;

// A received frame. The payload is a view of the read buffer: valid until the
// next call that adds bytes to that buffer.
struct ApFrame {
  std::uint8_t packet_type = 0;
  std::span<const std::uint8_t> payload;
};

class ApFrameEncoder {
 public:
  explicit ApFrameEncoder(std::span<const std::uint8_t, kApKeySize> send_key);

  // Appends one frame to `out`. A payload over 65535 bytes does not fit the
  // length field and is refused (invalid input) with nothing appended.
  Result<void> encode(std::uint8_t packet_type, std::span<const std::uint8_t> payload,
                      std::vector<std::uint8_t>& out);

  std::uint32_t counter() const { return counter_; }

 private:
  Shannon cipher_;
  std::uint32_t counter_ = 0;
};

class ApFrameDecoder {
 public:
  explicit ApFrameDecoder(std::span<const std::uint8_t, kApKeySize> receive_key);

  // Takes one frame from the front of `input`: a frame, nothing yet (more
  // bytes needed; a taken header stays taken), or "MAC mismatch" (the frame's
  // bytes are consumed). Resumable at any byte.
  Result<std::optional<ApFrame>> decode(ByteQueue& input);

  // Whether a header has been taken whose payload and MAC are still awaited.
  bool awaiting_payload() const { return awaiting_payload_; }
  std::uint32_t counter() const { return counter_; }

 private:
  Shannon cipher_;
  std::uint32_t counter_ = 0;
  bool awaiting_payload_ = false;
  std::uint8_t packet_type_ = 0;
  std::uint16_t payload_size_ = 0;
};

class ApFrameCodec {
 public:
  ApFrameCodec(std::span<const std::uint8_t, kApKeySize> send_key,
               std::span<const std::uint8_t, kApKeySize> receive_key)
      : encoder_(send_key), decoder_(receive_key) {}

  Result<void> encode(std::uint8_t packet_type, std::span<const std::uint8_t> payload,
                      std::vector<std::uint8_t>& out) {
    return encoder_.encode(packet_type, payload, out);
  }
  Result<std::optional<ApFrame>> decode(ByteQueue& input) { return decoder_.decode(input); }

  ApFrameEncoder& encoder() { return encoder_; }
  ApFrameDecoder& decoder() { return decoder_; }

 private:
  ApFrameEncoder encoder_;
  ApFrameDecoder decoder_;
};

}  // namespace qs
