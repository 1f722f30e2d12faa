// BridgeMain run in the test's own process over a scripted channel, a fake clock
// and the test voice: requests go in with their arrival times, responses come out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "bridge_client.h"
#include "bridge_main.h"
#include "frame_codec.h"
#include "scripted_channel.h"
#include "test_voice.h"

namespace quorvane::bridge::testing {

class InProcessBridge {
 public:
  explicit InProcessBridge(TestVoiceConfig config = default_test_voice_config())
      : engine(std::move(config), clock,
               [this](std::uint64_t until) { clock.now = std::max(clock.now, until); }) {}

  // A request frame arriving at `at_ms` (0: already there when the bridge reads).
  void send(Command command, std::span<const std::uint8_t> payload = {}, std::uint64_t at_ms = 0) {
    send_raw(static_cast<std::uint8_t>(command), payload, at_ms);
  }
  void send_raw(std::uint8_t command, std::span<const std::uint8_t> payload = {},
                std::uint64_t at_ms = 0) {
    channel.arrive(at_ms, encode_request(command, payload));
  }
  // Runs the bridge until the input is used up; returns its exit code.
  int run() { return BridgeMain(channel, clock, engine); }
  std::vector<BridgeResponse> responses() const {
    return parse_responses(channel.written).value_or(std::vector<BridgeResponse>{});
  }

  FakeClock clock;
  ScriptedChannel channel{clock};
  TestSpeechEngine engine;
};

}  // namespace quorvane::bridge::testing
