// The bridge process: one thread, one loop. Read a request frame, carry it out
// with the voice, write the response frame.
#pragma once

#include <cstdint>
#include <span>

#include "core/byte_channel.h"
#include "core/clock.h"
#include "core/hresult.h"
#include "core/voice_layer.h"

namespace quorvane::bridge {

// Exit codes of the process.
inline constexpr int kExitNormal = 0;             // every normal or protocol end
inline constexpr int kExitStreamsUnavailable = 1;  // standard input or output unusable
inline constexpr int kExitEngineUnavailable = 2;  // the engine cannot be initialised
inline constexpr int kExitNoVoice = 3;            // the voice object cannot be created

// The first frame must be in completely within this time.
inline constexpr std::uint64_t kHandshakeTimeoutMs = 3000;

// Writes one response frame; false (nothing written) when the data exceed
// kMaxResponseData, or when the channel fails.
bool WriteBridgeResponse(ByteChannel& channel, std::uint8_t command, HResult status,
                         std::span<const std::uint8_t> data);

// Initialises the engine, creates the voice and serves requests until the end.
// Returns the process exit code.
int BridgeMain(ByteChannel& channel, MillisecondClock& clock, SpeechEngine& engine);

}  // namespace quorvane::bridge
