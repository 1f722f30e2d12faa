// A short sentence spoken synchronously through the product bridge (eSpeak NG on the
// silent real-time output, so the answer comes when the speech would have ended),
// beside the espeak-ng command synthesising it to /dev/null.
#include <benchmark/benchmark.h>

#include "child_process.h"
#include "tests/bridge_client.h"

namespace {

using quorvane::bridge::testing::BridgeClient;
using quorvane::bridge::testing::SpeakPayload;
using quorvane::bridge::testing::StringPayload;
using quorvane::testing::Milliseconds;

constexpr const char* kSentence = "The bridge is ready.";

void BM_BridgeSynchronousSpeak(benchmark::State& state) {
  BridgeClient client(QUORVANE_PRODUCT_BRIDGE);
  if (!client.Started() || !client.Request(1) ||
      !client.Request(3, StringPayload("audio-output/silent"))) {
    state.SkipWithError("the bridge did not start");
    return;
  }
  const auto payload = SpeakPayload(0, kSentence);
  for (auto _ : state) {
    auto response = client.Request(6, payload, Milliseconds(30000));
    if (!response || response->status != 0) {
      state.SkipWithError("SPEAK failed");
      break;
    }
  }
  client.Request(11);
}
BENCHMARK(BM_BridgeSynchronousSpeak)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EspeakNgCommandToDevNull(benchmark::State& state) {
  quorvane::testing::ChildOptions options;
  options.argv = {"/usr/bin/espeak-ng", "-w", "/dev/null", kSentence};
  for (auto _ : state) {
    auto result = quorvane::testing::run_child(options, {}, Milliseconds(30000));
    if (!result.status.exited || result.status.code != 0) {
      state.SkipWithError("espeak-ng failed");
      break;
    }
  }
}
BENCHMARK(BM_EspeakNgCommandToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
