// The bridge on the in-memory test voice, for the process tests and benchmarks.
// QUORVANE_TEST_BRIDGE_FAIL=<call> makes that voice-layer call fail with E_FAIL.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/linux/fd_byte_channel.h"
#include "platform/linux/standard_streams.h"
#include "tests/test_voice.h"

int main() {
  using namespace quorvane::bridge;
  testing::TestVoiceConfig config = testing::DefaultTestVoiceConfig();
  if (const char* failing = std::getenv("QUORVANE_TEST_BRIDGE_FAIL")) {
    config.failures[failing] = kEFail;
  }
  MonotonicClock clock;
  testing::TestSpeechEngine engine(std::move(config), clock, [&clock](std::uint64_t until) {
    const std::uint64_t now = clock.NowMs();
    if (until > now) std::this_thread::sleep_for(std::chrono::milliseconds(until - now));
  });
  return RunBridgeOnStandardStreams(engine);
}
