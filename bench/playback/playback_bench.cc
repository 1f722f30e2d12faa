// The Dynamic normalisation step over one second of stereo (88200 samples),
// beside its anchor: a bare loop computing the same one logarithm and one
// power of 10 per sample, which is the floor of the step's cost. Two signals:
// music-like, partly under the knee (where the step needs no logarithm), and
// one above the knee throughout, where every sample takes both.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "playback/normalisation.h"

namespace qs {
namespace {

constexpr std::size_t kSamples = 88200;
// A track 3 dB under the reference: its peaks reach the limiter.
constexpr double kFactor = 1.4125375446227544;

std::vector<double> source_samples(benchmark::State& state) {
  const bool above_knee = state.range(0) == 1;
  state.SetLabel(above_knee ? "above the knee" : "music-like");
  std::vector<double> samples(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double wave = std::sin(static_cast<double>(i / 2) * 0.0627);
    samples[i] = above_knee ? std::copysign(0.5 + 0.4 * std::abs(wave), wave)
                            : 0.9 * wave * (i % 2 == 0 ? 1.0 : 0.8);
  }
  return samples;
}

void BM_DynamicNormalisation(benchmark::State& state) {
  const std::vector<double> source = source_samples(state);
  std::vector<double> samples = source;
  const PlayerConfig config;
  LimiterState limiter;
  for (auto _ : state) {
    state.PauseTiming();
    samples = source;
    state.ResumeTiming();
    normalise_samples(samples, kFactor, 1.0, config, limiter);
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_DynamicNormalisation)->Arg(0)->Arg(1);

void BM_BareLogAndPow(benchmark::State& state) {
  const std::vector<double> source = source_samples(state);
  std::vector<double> samples = source;
  for (auto _ : state) {
    state.PauseTiming();
    samples = source;
    state.ResumeTiming();
    for (double& sample : samples) {
      const double x = sample * kFactor + 2.2250738585072014e-308;
      const double level = 20.0 * std::log10(std::abs(x));
      sample = x * std::pow(10.0, level / -20.0);
    }
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_BareLogAndPow)->Arg(0)->Arg(1);

}  // namespace
}  // namespace qs

BENCHMARK_MAIN();
