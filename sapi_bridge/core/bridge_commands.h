// Carries out one request with the voice: payload checks, then the engine calls.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/hresult.h"
#include "core/voice_layer.h"

namespace quorvane::bridge {

struct CommandOutcome {
  HResult status = kSOk;
  std::vector<std::uint8_t> data;
  bool ends_bridge = false;  // QUIT: the bridge ends after this response
};

// Re-binds the voice to its current output stream with format changes allowed,
// so a changed default format or device is picked up. Results are ignored.
void RebindOutput(SpeechVoice& voice);

class BridgeCommands {
 public:
  BridgeCommands(SpeechEngine& engine, SpeechVoice& voice) : engine_(engine), voice_(voice) {}

  // Any command number 0..15; numbers outside 1..12 answer E_NOTIMPL.
  CommandOutcome Run(std::uint8_t command, std::span<const std::uint8_t> payload);

 private:
  HResult HandleSetVoice(std::u16string_view id);
  HResult HandleSetOutput(std::u16string_view id);
  HResult HandleStatus(std::vector<std::uint8_t>& data);
  HResult HandleListVoices(std::vector<std::uint8_t>& data);

  SpeechEngine& engine_;
  SpeechVoice& voice_;
};

}  // namespace quorvane::bridge
