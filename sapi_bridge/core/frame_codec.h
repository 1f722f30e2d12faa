// The bridge frame, the same in both directions (all integers little-endian):
//
//   offset 0  u32  magic 0xACEDFEED (bytes ED FE ED AC)
//   offset 4  u8   control: high nibble protocol version (1), low nibble command
//   offset 5  u24  payload length
//   offset 8       payload
//
// A response payload starts with the i32 status, then the command's data.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/hresult.h"

namespace quorvane::bridge {

inline constexpr std::uint32_t kFrameMagic = 0xACEDFEED;
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr std::size_t kFrameHeaderSize = 8;
inline constexpr std::uint32_t kMaxFrameLength = 0xFFFFFF;
// The response payload holds the 4-byte status before the data.
inline constexpr std::uint32_t kMaxResponseData = kMaxFrameLength - 4;

enum class Command : std::uint8_t {
  kHello = 1,
  kSetVoice = 2,
  kSetOutput = 3,
  kSetRate = 4,
  kSetVolume = 5,
  kSpeak = 6,
  kPause = 7,
  kResume = 8,
  kStop = 9,
  kStatus = 10,
  kQuit = 11,
  kListVoices = 12,
};

// HELLO's answer: the bit width of this bridge.
inline constexpr std::uint32_t kBridgeBitWidth = 64;

struct FrameHeader {
  std::uint32_t magic = 0;
  std::uint8_t version = 0;
  std::uint8_t command = 0;  // 0..15
  std::uint32_t length = 0;  // 0..kMaxFrameLength
};

FrameHeader DecodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes);
std::array<std::uint8_t, kFrameHeaderSize> EncodeFrameHeader(std::uint8_t command,
                                                                std::uint32_t length);

// Appends `value` as 4 bytes, least significant first.
void AppendU32(std::vector<std::uint8_t>& data, std::uint32_t value);
// Appends a protocol string: u32 byte count, then the bytes.
void AppendString(std::vector<std::uint8_t>& data, std::string_view utf8);

std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t offset);

// A whole request frame: clients, tests and benchmarks build requests with it.
std::vector<std::uint8_t> EncodeRequest(std::uint8_t command,
                                         std::span<const std::uint8_t> payload = {});

}  // namespace quorvane::bridge
