// One STATUS request and its answer through the bridge over pipes, beside the same
// byte counts bounced off a trivial process: what the bridge adds to the pipe.
#include <benchmark/benchmark.h>

#include "child_process.h"
#include "tests/bridge_client.h"

namespace {

using quorvane::bridge::testing::BridgeClient;
using quorvane::testing::Milliseconds;

void BM_BridgeStatusRoundTrip(benchmark::State& state) {
  BridgeClient client(QUORVANE_TEST_BRIDGE);
  if (!client.Started() || !client.Request(1)) {
    state.SkipWithError("the test bridge did not start");
    return;
  }
  for (auto _ : state) {
    auto response = client.Request(10, {}, Milliseconds(5000));
    if (!response || response->data.size() != 8) {
      state.SkipWithError("no STATUS answer");
      break;
    }
  }
  client.Request(11);
}
BENCHMARK(BM_BridgeStatusRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_RawPipePingPong(benchmark::State& state) {
  quorvane::testing::ChildProcess child;
  quorvane::testing::ChildOptions options;
  options.argv = {QUORVANE_PIPE_PONG};
  if (!child.start(options)) {
    state.SkipWithError("the pong process did not start");
    return;
  }
  const std::string request(8, '\x01');
  for (auto _ : state) {
    if (!child.write_stdin(request) || child.read_stdout(20, Milliseconds(5000)).size() != 20) {
      state.SkipWithError("no pong");
      break;
    }
  }
  child.close_stdin();
  child.wait(Milliseconds(5000));
}
BENCHMARK(BM_RawPipePingPong)->Unit(benchmark::kMicrosecond);

}  // namespace
