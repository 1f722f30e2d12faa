// BridgeMain run in the test's own process over a scripted channel, a fake clock
// and the test voice: requests go in with their arrival times, responses come out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bridge_main.h"
#include "core/frame_codec.h"
#include "tests/bridge_client.h"
#include "tests/scripted_channel.h"
#include "tests/test_voice.h"

namespace quorvane::bridge::testing {

class InProcessBridge {
 public:
  explicit InProcessBridge(TestVoiceConfig config = DefaultTestVoiceConfig())
      : engine(std::move(config), clock,
               [this](std::uint64_t until) { clock.now = std::max(clock.now, until); }) {}

  // A request frame arriving at `at_ms` (0: already there when the bridge reads).
  void Send(Command command, std::span<const std::uint8_t> payload = {}, std::uint64_t at_ms = 0) {
    SendRaw(static_cast<std::uint8_t>(command), payload, at_ms);
  }
  void SendRaw(std::uint8_t command, std::span<const std::uint8_t> payload = {},
                std::uint64_t at_ms = 0) {
    channel.Arrive(at_ms, EncodeRequest(command, payload));
  }
  // Runs the bridge until the input is used up; returns its exit code.
  int Run() { return BridgeMain(channel, clock, engine); }
  std::vector<BridgeResponse> Responses() const {
    return ParseResponses(channel.written).value_or(std::vector<BridgeResponse>{});
  }

  FakeClock clock;
  ScriptedChannel channel{clock};
  TestSpeechEngine engine;
};

}  // namespace quorvane::bridge::testing
