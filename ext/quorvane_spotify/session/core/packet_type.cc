/*
 * Maps a raw frame type byte to the name used in log lines. Each row of a fixed table pairs a
 * PacketType enumerator with its name, and packet_type_name scans the rows in order, comparing
 * each enumerator's byte form with the input.
 */
#include "session/core/packet_type.h"

namespace qs {
namespace {

// One row of the table. The name views a string literal, so it stays valid for the whole program.
struct PacketName {
  PacketType type;
  std::string_view name;
};

constexpr PacketName kPacketNames[] = {
    {PacketType::kSecretBlock, "SecretBlock"},
    {PacketType::kPing, "Ping"},
    {PacketType::kStreamChunk, "StreamChunk"},
    {PacketType::kStreamChunkRes, "StreamChunkRes"},
    {PacketType::kChannelError, "ChannelError"},
    {PacketType::kChannelAbort, "ChannelAbort"},
    {PacketType::kUnknown0x0f, "Unknown0x0f"},
    {PacketType::kUnknown0x10, "Unknown0x10"},
    {PacketType::kImage, "Image"},
    {PacketType::kCountryCode, "CountryCode"},
    {PacketType::kUnknownDataAllZeros, "UnknownDataAllZeros"},
    {PacketType::kPong, "Pong"},
    {PacketType::kPongAck, "PongAck"},
    {PacketType::kPause, "Pause"},
    {PacketType::kUnknown0x4f, "Unknown0x4f"},
    {PacketType::kProductInfo, "ProductInfo"},
    {PacketType::kLegacyWelcome, "LegacyWelcome"},
    {PacketType::kPreferredLocale, "PreferredLocale"},
    {PacketType::kLicenseVersion, "LicenseVersion"},
    {PacketType::kTrackEndedTime, "TrackEndedTime"},
    {PacketType::kLogin, "Login"},
    {PacketType::kApWelcome, "APWelcome"},
    {PacketType::kAuthFailure, "AuthFailure"},
    {PacketType::kMercuryReq, "MercuryReq"},
    {PacketType::kMercurySub, "MercurySub"},
    {PacketType::kMercuryUnsub, "MercuryUnsub"},
    {PacketType::kMercuryEvent, "MercuryEvent"},
    {PacketType::kUnknown0xb6, "Unknown0xb6"},
};

}  // namespace

// Returns the name of the first row whose byte matches. A byte with no row, such as 0x00, yields
// nullopt, and so would an enumerator added to the header without a row here.
std::optional<std::string_view> packet_type_name(std::uint8_t type) {
  for (const auto& entry : kPacketNames) {
    if (packet_byte(entry.type) == type) return entry.name;
  }
  return std::nullopt;
}

}  // namespace qs
