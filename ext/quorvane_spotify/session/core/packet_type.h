// The one-byte type of an access-point frame, with the names log lines use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qs {

enum class PacketType : std::uint8_t {
  kSecretBlock = 0x02,
  kPing = 0x04,
  kStreamChunk = 0x08,
  kStreamChunkRes = 0x09,
  kChannelError = 0x0a,
  kChannelAbort = 0x0b,
  kUnknown0x0f = 0x0f,
  kUnknown0x10 = 0x10,
  kImage = 0x19,
  kCountryCode = 0x1b,
  kUnknownDataAllZeros = 0x1f,
  kPong = 0x49,
  kPongAck = 0x4a,
  kPause = 0x4b,
  kUnknown0x4f = 0x4f,
  kProductInfo = 0x50,
  kLegacyWelcome = 0x69,
  kPreferredLocale = 0x74,
  kLicenseVersion = 0x76,
  kTrackEndedTime = 0x82,
  kLogin = 0xab,
  kApWelcome = 0xac,
  kAuthFailure = 0xad,
  kMercuryReq = 0xb2,
  kMercurySub = 0xb3,
  kMercuryUnsub = 0xb4,
  kMercuryEvent = 0xb5,
  kUnknown0xb6 = 0xb6,
};

// "Ping", "MercuryReq", ...; nullopt for a byte that names no known type.
std::optional<std::string_view> packet_type_name(std::uint8_t type);

constexpr std::uint8_t packet_byte(PacketType type) { return static_cast<std::uint8_t>(type); }

}  // namespace qs
