// A whole bridge session over an in-memory channel with the test voice: the
// input is everything the client sends. Whatever it is, the bridge ends, and
// what it wrote is whole response frames.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tests/in_process_bridge.h"

using namespace quorvane::bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testing::InProcessBridge bridge;
  bridge.channel.ArriveNow(std::span(data, size));
  if (bridge.Run() != kExitNormal) abort();
  if (!testing::ParseResponses(bridge.channel.written)) abort();
  return 0;
}
