// 100k small CountryCode and Mercury frames from the fake access point through
// a connected session (read, decipher, dispatch), without a log sink and with
// a capturing sink at info level, beside the anchor: the frame codec encoding
// and decoding the same frames, without a socket or a session.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <vector>

#include "session/ap/ap_frame_codec.h"
#include "testkit/log_capture.h"
#include "testkit/session_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qs::testkit::FakeApFrame;
constexpr std::size_t kFrames = 100'000;

// A whole Mercury event in one packet: sequence 2 bytes, flags 1, one part
// holding a header with the uri "hm://b".
const Bytes kMercuryEvent = {0, 2, 0, 1, 1, 0, 1, 0, 8, 0x0a, 0x06, 'h', 'm', ':', '/', '/', 'b'};

// Alternating CountryCode "DE" and Mercury events; the last frame is
// CountryCode "ZZ", which tells that every frame was handled.
std::vector<FakeApFrame> frames() {
  std::vector<FakeApFrame> out;
  out.reserve(kFrames);
  for (std::size_t i = 0; i + 1 < kFrames; ++i) {
    if (i % 2 == 0) {
      out.push_back({0x1b, {'D', 'E'}});
    } else {
      out.push_back({0xb5, kMercuryEvent});
    }
  }
  out.push_back({0x1b, {'Z', 'Z'}});
  return out;
}

void run_dispatch(benchmark::State& state, bool capture) {
  qs::testkit::FakeApScript script;
  script.login = qs::testkit::FakeLogin::kWelcome;
  script.after_login = frames();
  for (auto _ : state) {
    qs::testkit::SessionFixture fixture(script);
    std::optional<qs::testkit::LogCapture> log;
    if (capture) log.emplace(qs::LogLevel::kInfo);
    if (!fixture.connect()) {
      state.SkipWithError("connect failed");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!qs::testkit::eventually([&] { return fixture.session->country() == "ZZ"; }, std::chrono::seconds(60))) {
      state.SkipWithError("frames did not arrive");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(kFrames * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SessionDispatch(benchmark::State& state) { run_dispatch(state, false); }
BENCHMARK(BM_SessionDispatch)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SessionDispatchInfoSink(benchmark::State& state) { run_dispatch(state, true); }
BENCHMARK(BM_SessionDispatchInfoSink)->UseManualTime()->Unit(benchmark::kMillisecond);

// The anchor: the same frames encoded and decoded by the codec alone.
void BM_CodecSameFrames(benchmark::State& state) {
  const std::array<std::uint8_t, qs::kApKeySize> key = {7};
  const auto all = frames();
  Bytes wire;
  for (auto _ : state) {
    qs::ApFrameCodec codec(key, key);
    qs::ByteQueue input;
    for (const auto& frame : all) {
      wire.clear();
      (void)codec.encode(frame.type, frame.payload, wire);
      input.append(wire);
      auto decoded = codec.decode(input);
      benchmark::DoNotOptimize(decoded);
    }
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(kFrames * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CodecSameFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
