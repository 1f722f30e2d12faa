// Throughput of the float ring between a producer thread and a consumer,
// beside memcpy of the same chunks within one thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "src/core/ring_buffer.h"

namespace {

constexpr int64_t kChunkFrames = 480;
constexpr int kChannels = 2;

// Each iteration is one read attempt of up to 480 frames; a read that finds the ring empty yields
// and adds nothing to the byte count.
void BM_RingBetweenThreads(benchmark::State& state) {
  // 48000 * 5 = 240000 frames of capacity, room for 500 of the producer's chunks.
  auto ring = qa::FloatRing::create(48000 * 5, kChannels);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    std::vector<float> chunk(kChunkFrames * kChannels, 0.25f);
    while (!stop.load(std::memory_order_relaxed)) {
      // When the write takes nothing, the ring is full, so the producer gives up its time slice.
      if (ring->write(chunk.data(), kChunkFrames) == 0) std::this_thread::yield();
    }
  });
  std::vector<float> out(kChunkFrames * kChannels);
  int64_t frames = 0;
  for (auto _ : state) {
    int64_t got = ring->read(out.data(), kChunkFrames);
    if (got == 0) std::this_thread::yield();
    frames += got;
    benchmark::DoNotOptimize(out.data());
  }
  // The producer captures the ring by reference, so it must be stopped and joined before the ring
  // is destroyed.
  stop.store(true);
  producer.join();
  state.SetBytesProcessed(frames * kChannels * static_cast<int64_t>(sizeof(float)));
}
// Wall time is used because CPU time would leave out the consumer's yields while waiting for the
// producer.
BENCHMARK(BM_RingBetweenThreads)->UseRealTime();

void BM_MemcpyAnchor(benchmark::State& state) {
  std::vector<float> in(kChunkFrames * kChannels, 0.25f), out(kChunkFrames * kChannels);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size() * sizeof(float));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Every iteration copies a whole chunk, so bytes are counted per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunkFrames * kChannels *
                          static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_MemcpyAnchor)->UseRealTime();

}  // namespace
