// Cost of one 10 ms mix period (480 frames at 48 kHz) with 8, 32 and 64
// playing push streams, at 1:1 and 44.1 -> 48 kHz, beside two anchors over
// the same buffers: a plain multiply-add loop (the floor: mixing without
// resampling or bookkeeping) and libsamplerate's linear converter plus the
// same multiply-add (a library doing the same job).
// The screen that turns non-finite samples into silence runs on its own
// over the same samples as the mix (every channel's period), so its share of
// BM_MixCallback shows beside it.
// period_share = wall time per period / 10 ms (Google Benchmark prints this
// inverted rate with a seconds unit: 0.015s means 1.5 % of the period).
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "quorvane_audio.h"
#include "src/devices/devices.h"
#include "src/devices/test_hooks.h"
#include "src/dsp/non_finite.h"

namespace {

const bool kNullBackend = setenv("QUORVANE_AUDIO_NULL", "1", 0) == 0;

constexpr int kDeviceRate = 48000;
constexpr int kPeriod = 480;

void set_period_share(benchmark::State& state) {
  state.counters["period_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.01,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<float> test_signal(int frames, int seed) {
  std::vector<float> samples(static_cast<size_t>(frames) * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i * 7919 + seed * 104729) % 2001) / 1000.0f - 1.0f;
  return samples;
}

// The engine: N push streams on a manual null device, rendered period by period.
void BM_MixCallback(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int source_rate = static_cast<int>(state.range(1));
  static bool device_open = false;
  if (!device_open) {
    qa::test_hooks::set_manual_devices(true);
    if (QA_Init(1, kDeviceRate, 0, nullptr, nullptr) != 1) {
      state.SkipWithError("no device");
      return;
    }
    device_open = true;
  }
  const std::vector<float> second = test_signal(source_rate, 1);
  std::vector<uint32_t> streams;
  for (int i = 0; i < channels; ++i) {
    uint32_t stream = QA_StreamCreate(static_cast<uint32_t>(source_rate), 2, TONIX_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    QA_StreamPutData(stream, second.data(), static_cast<uint32_t>(second.size() * sizeof(float)));
    QA_ChannelPlay(stream, 0);
    streams.push_back(stream);
  }
  std::vector<float> out(2 * kPeriod);
  int periods_since_refill = 0;
  for (auto _ : state) {
    qa::Devices::instance().render_for_testing(1, out.data(), kPeriod);
    benchmark::DoNotOptimize(out.data());
    if (++periods_since_refill == 90) {  // keep every queue from running dry (1 s queued)
      state.PauseTiming();
      for (uint32_t stream : streams) {
        QA_StreamPutData(stream, second.data(), static_cast<uint32_t>(second.size() * sizeof(float)));
      }
      periods_since_refill = 0;
      state.ResumeTiming();
    }
  }
  for (uint32_t stream : streams) QA_StreamFree(stream);
  set_period_share(state);
}
BENCHMARK(BM_MixCallback)->ArgsProduct({{8, 32, 64}, {48000, 44100}})->ArgNames({"channels", "rate"});

// Anchor: the same gains summed over the same number of stereo buffers, no resampling.
void BM_MultiplyAddAnchor(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  std::vector<std::vector<float>> inputs;
  for (int i = 0; i < channels; ++i) inputs.push_back(test_signal(kPeriod, i));
  std::vector<float> out(2 * kPeriod);
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), 0.0f);
    for (const auto& in : inputs) {
      for (int f = 0; f < kPeriod; ++f) {
        out[static_cast<size_t>(2 * f)] += in[static_cast<size_t>(2 * f)] * 0.8f;
        out[static_cast<size_t>(2 * f + 1)] += in[static_cast<size_t>(2 * f + 1)] * 0.6f;
      }
    }
    for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
    benchmark::DoNotOptimize(out.data());
  }
  set_period_share(state);
}
BENCHMARK(BM_MultiplyAddAnchor)->Arg(8)->Arg(32)->Arg(64)->ArgName("channels");

// Part of the mix on its own: the non-finite screen over every channel's
// period (branch-free, so finite samples cost what NaNs do).
void BM_NonFiniteScreen(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  std::vector<std::vector<float>> inputs;
  for (int i = 0; i < channels; ++i) inputs.push_back(test_signal(kPeriod, i));
  for (auto _ : state) {
    for (auto& in : inputs) {
      qa::silence_non_finite(in.data(), static_cast<int64_t>(in.size()));
      benchmark::DoNotOptimize(in.data());
    }
    benchmark::ClobberMemory();
  }
  set_period_share(state);
}
BENCHMARK(BM_NonFiniteScreen)->Arg(8)->Arg(32)->Arg(64)->ArgName("channels");

// Anchor: libsamplerate's linear converter per stream, then the same multiply-add.
void BM_LibsamplerateLinearAnchor(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int source_rate = static_cast<int>(state.range(1));
  const double ratio = static_cast<double>(kDeviceRate) / source_rate;
  const int input_frames = kPeriod * source_rate / kDeviceRate + 1;
  std::vector<SRC_STATE*> converters;
  std::vector<std::vector<float>> inputs;
  for (int i = 0; i < channels; ++i) {
    int error = 0;
    converters.push_back(src_new(SRC_LINEAR, 2, &error));
    inputs.push_back(test_signal(input_frames, i));
  }
  std::vector<float> converted(2 * (kPeriod + 16));
  std::vector<float> out(2 * kPeriod);
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), 0.0f);
    for (int i = 0; i < channels; ++i) {
      SRC_DATA data{};
      data.data_in = inputs[static_cast<size_t>(i)].data();
      data.data_out = converted.data();
      data.input_frames = input_frames;
      data.output_frames = kPeriod;
      data.src_ratio = ratio;
      src_process(converters[static_cast<size_t>(i)], &data);
      for (long f = 0; f < data.output_frames_gen; ++f) {
        out[static_cast<size_t>(2 * f)] += converted[static_cast<size_t>(2 * f)] * 0.8f;
        out[static_cast<size_t>(2 * f + 1)] += converted[static_cast<size_t>(2 * f + 1)] * 0.6f;
      }
    }
    for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
    benchmark::DoNotOptimize(out.data());
  }
  for (SRC_STATE* converter : converters) src_delete(converter);
  set_period_share(state);
}
BENCHMARK(BM_LibsamplerateLinearAnchor)->ArgsProduct({{8, 32, 64}, {48000, 44100}})->ArgNames({"channels", "rate"});

}  // namespace

BENCHMARK_MAIN();
