// The player's sink write: 64-bit samples narrowed to floats and pushed into a
// feed with room, beside two anchors over the same buffers: libswresample's
// DBL -> FLT conversion and a plain std::transform. The sink should cost
// little more than the plain loop; the gap is the push (copy, two locks).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/stream/engine_sink.h"
#include "engine/stream/sink_target.h"
#include "playback/converter.h"

namespace {

std::vector<double> packet_samples(std::int64_t count) {
  std::vector<double> samples(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<double>(i % 2001) / 1000.0 - 1.0;
  return samples;
}

void BM_EngineSinkWrite(benchmark::State& state) {
  auto target = std::make_shared<qs::SinkTarget>();
  std::shared_ptr<qs::PcmFeed> feed = qs::PcmFeed::create();
  feed->set_format(2, 44100);
  feed->fill_limit.store(qs::PcmFeed::kOpenFillLimit);
  target->set_feed(feed);
  qs::EngineSink sink(target);
  qs::Converter converter(nullptr);
  const qs::AudioPacket packet{packet_samples(state.range(0))};
  // The sink takes each packet over, as the player hands it; copies are made
  // outside the timing, a few at a time, so pausing the clock costs little
  // (larger batches let the allocator return and refetch memory in the loop).
  constexpr std::size_t kBatch = 8;
  std::vector<qs::AudioPacket> batch;
  for (auto _ : state) {
    if (batch.empty()) {
      state.PauseTiming();
      batch.assign(kBatch, packet);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(sink.write(std::move(batch.back()), converter));
    batch.pop_back();
    feed->clear();  // keeps room for the next packet: the push never waits
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SwresampleDoubleToFloat(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0) / 2);
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* context = nullptr;
  if (swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_FLT, 44100, &stereo, AV_SAMPLE_FMT_DBL, 44100, 0,
                          nullptr) < 0 ||
      swr_init(context) < 0) {
    state.SkipWithError("swresample refused the conversion");
    swr_free(&context);
    return;
  }
  const std::vector<double> input = packet_samples(state.range(0));
  std::vector<float> output(input.size());
  for (auto _ : state) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
    auto* out = reinterpret_cast<std::uint8_t*>(output.data());
    benchmark::DoNotOptimize(swr_convert(context, &out, frames, &in, frames));
    benchmark::ClobberMemory();
  }
  swr_free(&context);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TransformDoubleToFloat(benchmark::State& state) {
  const std::vector<double> input = packet_samples(state.range(0));
  std::vector<float> output(input.size());
  for (auto _ : state) {
    std::transform(input.begin(), input.end(), output.begin(), [](double sample) { return static_cast<float>(sample); });
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_TransformDoubleToFloat)->Arg(2048)->Arg(4096);
BENCHMARK(BM_SwresampleDoubleToFloat)->Arg(2048)->Arg(4096);
BENCHMARK(BM_EngineSinkWrite)->Arg(2048)->Arg(4096);

}  // namespace
