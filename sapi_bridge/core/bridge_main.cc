#include "core/bridge_main.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/bridge_commands.h"
#include "core/frame_codec.h"

namespace quorvane::bridge {
namespace {

// Small responses go out in one write: one wake-up of the client, not two.
constexpr std::size_t kSingleWriteLimit = 4096;
constexpr std::size_t kPayloadReadStep = 64 * 1024;

void Serve(ByteChannel& channel, MillisecondClock& clock, BridgeCommands& commands) {
  bool handshake_done = false;
  bool running = true;
  while (running) {
    std::uint64_t deadline = 0;
    auto read = [&](std::span<std::uint8_t> buffer) {
      return handshake_done ? channel.ReadExact(buffer) : channel.ReadExactBefore(buffer, deadline);
    };
    if (!handshake_done) deadline = clock.NowMs() + kHandshakeTimeoutMs;

    std::array<std::uint8_t, kFrameHeaderSize> header_bytes;
    if (!read(header_bytes)) return;
    const FrameHeader header = DecodeFrameHeader(header_bytes);
    if (header.magic != kFrameMagic || header.version != kProtocolVersion) return;
    if (!handshake_done && header.command != static_cast<std::uint8_t>(Command::kHello)) return;

    // The payload grows as its bytes come in, so a header alone never makes
    // the bridge hold the 16 MiB a frame may announce.
    std::vector<std::uint8_t> payload;
    while (payload.size() < header.length) {
      const std::size_t received = payload.size();
      payload.resize(received + std::min<std::size_t>(header.length - received, kPayloadReadStep));
      if (!read(std::span(payload).subspan(received))) return;
    }

    CommandOutcome outcome = commands.Run(header.command, payload);
    if (!WriteBridgeResponse(channel, header.command, outcome.status, outcome.data)) return;
    if (!handshake_done) {
      if (Failed(outcome.status)) return;
      handshake_done = true;
    }
    if (outcome.ends_bridge) running = false;
  }
}

}  // namespace

bool WriteBridgeResponse(ByteChannel& channel, std::uint8_t command, HResult status,
                         std::span<const std::uint8_t> data) {
  if (data.size() > kMaxResponseData) return false;
  const auto header = EncodeFrameHeader(command, static_cast<std::uint32_t>(data.size() + 4));
  std::vector<std::uint8_t> head(header.begin(), header.end());
  AppendU32(head, static_cast<std::uint32_t>(status));
  if (data.size() <= kSingleWriteLimit) {
    head.insert(head.end(), data.begin(), data.end());
    return channel.WriteAll(head);
  }
  return channel.WriteAll(head) && channel.WriteAll(data);
}

int BridgeMain(ByteChannel& channel, MillisecondClock& clock, SpeechEngine& engine) {
  if (Failed(engine.Initialize())) return kExitEngineUnavailable;
  std::unique_ptr<SpeechVoice> voice;
  if (Failed(engine.CreateVoice(voice)) || !voice) {
    engine.Uninitialize();
    return kExitNoVoice;
  }
  // Normal priority is what a new voice has already: a voice that refuses it
  // speaks all the same, so the result is not looked at.
  static_cast<void>(voice->SetPriority(0));
  RebindOutput(*voice);
  {
    BridgeCommands commands(engine, *voice);
    Serve(channel, clock, commands);
  }
  voice.reset();
  engine.Uninitialize();
  return kExitNormal;
}

}  // namespace quorvane::bridge
