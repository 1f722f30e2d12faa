/*
 * Converts between bytes and the frame header: a little-endian 32-bit magic, one byte with the
 * version in the high nibble and the command in the low nibble, and a 24-bit little-endian payload
 * length. It also provides little-endian u32 and length-prefixed string writers, a u32 reader, and
 * EncodeRequest, which puts a header in front of a payload. Decoding checks nothing; the caller
 * compares magic and version.
 */
#include "core/frame_codec.h"

#include <algorithm>
#include <cassert>

namespace quorvane::bridge {

FrameHeader DecodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes) {
  FrameHeader header;
  header.magic = ReadU32(bytes, 0);
  header.version = static_cast<std::uint8_t>(bytes[4] >> 4);
  header.command = static_cast<std::uint8_t>(bytes[4] & 0x0F);
  // Three length bytes cap any announced payload at 2^24 - 1 bytes.
  header.length = static_cast<std::uint32_t>(bytes[5]) | static_cast<std::uint32_t>(bytes[6]) << 8 |
                  static_cast<std::uint32_t>(bytes[7]) << 16;
  return header;
}

std::array<std::uint8_t, kFrameHeaderSize> EncodeFrameHeader(std::uint8_t command,
                                                                std::uint32_t length) {
  // The caller must keep the command within four bits and the length within kMaxFrameLength. The
  // assert checks this only in debug builds.
  assert(command <= 0x0F && length <= kMaxFrameLength);
  return {static_cast<std::uint8_t>(kFrameMagic),
          static_cast<std::uint8_t>(kFrameMagic >> 8),
          static_cast<std::uint8_t>(kFrameMagic >> 16),
          static_cast<std::uint8_t>(kFrameMagic >> 24),
          static_cast<std::uint8_t>(kProtocolVersion << 4 | command),
          static_cast<std::uint8_t>(length),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16)};
}

void AppendU32(std::vector<std::uint8_t>& data, std::uint32_t value) {
  // Low byte first, the same order ReadU32 and DecodeFrameHeader read.
  data.push_back(static_cast<std::uint8_t>(value));
  data.push_back(static_cast<std::uint8_t>(value >> 8));
  data.push_back(static_cast<std::uint8_t>(value >> 16));
  data.push_back(static_cast<std::uint8_t>(value >> 24));
}

void AppendString(std::vector<std::uint8_t>& data, std::string_view utf8) {
  // The count is the UTF-8 byte count, and no terminator follows: "é" is written as count 2 and
  // then C3 A9.
  AppendU32(data, static_cast<std::uint32_t>(utf8.size()));
  data.insert(data.end(), utf8.begin(), utf8.end());
}

// The caller must make sure offset + 4 does not exceed the span; the function does no bounds
// check.
std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) |
         static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::vector<std::uint8_t> EncodeRequest(std::uint8_t command,
                                         std::span<const std::uint8_t> payload) {
  const auto header = EncodeFrameHeader(command, static_cast<std::uint32_t>(payload.size()));
  // Sized once to header plus payload, then filled by the two copies.
  std::vector<std::uint8_t> frame(kFrameHeaderSize + payload.size());
  std::copy(header.begin(), header.end(), frame.begin());
  std::copy(payload.begin(), payload.end(), frame.begin() + kFrameHeaderSize);
  return frame;
}

}  // namespace quorvane::bridge
