// Each effect type on 48 kHz stereo in 10 ms blocks, in ns per frame and as
// a real-time factor (seconds of audio per second of processing), beside a
// minimal direct-form-I biquad loop over the same buffer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp_block.h"
#include "src/effects/effect_dsp.h"

namespace {

constexpr int kChannels = 2;

std::vector<float> tone() {
  std::vector<float> block(kBlock * kChannels);
  for (int i = 0; i < kBlock; ++i) {
    const auto value = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / kRate));
    block[static_cast<size_t>(2 * i)] = block[static_cast<size_t>(2 * i + 1)] = value;
  }
  return block;
}

void set_counters(benchmark::State& state) {
  const auto frames = static_cast<double>(state.iterations()) * kBlock;
  state.counters["time_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rt_factor"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

void BM_Effect(benchmark::State& state) {
  qa::EffectParameters parameters;
  parameters.reset_to_defaults(static_cast<qa::EffectType>(state.range(0)));
  auto kernel = qa::make_dsp_kernel(parameters, kRate, kChannels);
  const auto input = tone();
  std::vector<float> block(input.size());
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), block.begin());
    kernel->process(parameters, block.data(), kBlock, kChannels);
    benchmark::DoNotOptimize(block.data());
  }
  set_counters(state);
}

// The anchor: a low-pass biquad written as plainly as it gets.
void BM_DirectFormBiquad(benchmark::State& state) {
  const double b0 = 0.0039, b1 = 0.0078, b2 = 0.0039, a1 = -1.815, a2 = 0.8307;
  double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
  const auto input = tone();
  std::vector<float> block(input.size());
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), block.begin());
    for (int i = 0; i < kBlock; ++i) {
      for (int ch = 0; ch < kChannels; ++ch) {
        float& s = block[static_cast<size_t>(i * kChannels + ch)];
        const double y = b0 * s + b1 * x1[ch] + b2 * x2[ch] - a1 * y1[ch] - a2 * y2[ch];
        x2[ch] = x1[ch], x1[ch] = s, y2[ch] = y1[ch], y1[ch] = y;
        s = static_cast<float>(y);
      }
    }
    benchmark::DoNotOptimize(block.data());
  }
  set_counters(state);
}

BENCHMARK(BM_DirectFormBiquad);
BENCHMARK(BM_Effect)
    ->ArgName("type")
    ->Arg(0x10000)   // rotate
    ->Arg(0x10004)   // peaking equaliser
    ->Arg(0x10008)   // dynamic amplification
    ->Arg(0x10009)   // auto-wah
    ->Arg(0x1000b)   // phaser
    ->Arg(0x1000d)   // chorus
    ->Arg(0x10010)   // distortion
    ->Arg(0x10011)   // compressor
    ->Arg(0x10013)   // biquad filter
    ->Arg(0x10014)   // echo
    ->Arg(0x10016);  // reverb

}  // namespace
BENCHMARK_MAIN();
