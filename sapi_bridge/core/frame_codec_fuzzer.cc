// Frame headers as they arrive, and the encoder's round trip.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/frame_codec.h"

using namespace quorvane::bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kFrameHeaderSize) return 0;
  const std::span<const std::uint8_t, kFrameHeaderSize> bytes(data, kFrameHeaderSize);
  const FrameHeader header = DecodeFrameHeader(bytes);
  if (header.command > 0x0F || header.length > kMaxFrameLength) abort();
  // A header of this protocol encodes back to the same bytes.
  if (header.magic == kFrameMagic && header.version == kProtocolVersion) {
    const auto encoded = EncodeFrameHeader(header.command, header.length);
    if (!std::equal(encoded.begin(), encoded.end(), bytes.begin())) abort();
  }
  // A request frame decodes to its command and payload length.
  const std::span<const std::uint8_t> payload(data + kFrameHeaderSize, size - kFrameHeaderSize);
  if (payload.size() <= kMaxFrameLength) {
    const auto frame = EncodeRequest(header.command, payload);
    const FrameHeader back = DecodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(frame.data(), kFrameHeaderSize));
    if (back.command != header.command || back.length != payload.size() || frame.size() != size) abort();
  }
  return 0;
}
