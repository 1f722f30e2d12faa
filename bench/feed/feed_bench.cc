// What moving one host read (4096 stereo frames, 32 KiB) through the PCM feed
// costs, beside memcpy of the same bytes and boost::lockfree::spsc_queue moving
// the same samples; and that the read path allocates nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <boost/lockfree/spsc_queue.hpp>

#include "engine/base/pcm_feed.h"
#include "quorvane_spotify.h"
#include "src/diagnostics.h"

// Every operator new of the process, the shared library's included. None of
// these is inlined, so the compiler does not pair a visible malloc with a delete.
static std::atomic<uint64_t> g_allocations{0};

[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

constexpr int32_t kReadFrames = 4096;
constexpr size_t kReadSamples = 2 * kReadFrames;

// The host's call: qs_read_pcm walking once through the longest test stream
// (4194304 frames: exactly kReadsPerStream reads of 4096 frames).
constexpr int kReadsPerStream = qs::kTestStreamMaxFrames / kReadFrames;

void BM_QsReadPcm(benchmark::State& state) {
  std::vector<float> buffer(kReadSamples);
  const int64_t handle = qs_test_stream(qs::kTestStreamMaxFrames, 0);
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    const int32_t got = qs_read_pcm(handle, buffer.data(), kReadFrames);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    if (got != kReadFrames) state.SkipWithError("the stream ran dry");
    benchmark::DoNotOptimize(buffer.data());
  }
  qs_stream_close(handle);
  state.SetBytesProcessed(state.iterations() * kReadSamples * sizeof(float));
  state.counters["allocs_per_read"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_QsReadPcm)->Iterations(kReadsPerStream);

// The same reads straight from the feed, without the export's lookup and guard.
void BM_FeedRead(benchmark::State& state) {
  std::vector<float> buffer(kReadSamples);
  auto feed = qs::make_test_stream(qs::kTestStreamMaxFrames, false);
  for (auto _ : state) {
    if (feed->read(buffer.data(), buffer.size()) != kReadFrames) state.SkipWithError("dry");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kReadSamples * sizeof(float));
}
BENCHMARK(BM_FeedRead)->Iterations(kReadsPerStream);

// The anchor: copying the same 32 KiB.
void BM_Memcpy(benchmark::State& state) {
  std::vector<float> source(kReadSamples, 0.25f), destination(kReadSamples);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), kReadSamples * sizeof(float));
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kReadSamples * sizeof(float));
}
BENCHMARK(BM_Memcpy);

// The anchor for BM_QsReadPcm: copying 32 KiB slices out of a 32 MiB buffer in
// order, as the reads walk through the test stream's queue (out of cache).
void BM_MemcpyFromLargeBuffer(benchmark::State& state) {
  std::vector<float> source(2 * static_cast<size_t>(qs::kTestStreamMaxFrames), 0.25f);
  std::vector<float> destination(kReadSamples);
  size_t offset = 0;
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data() + offset, kReadSamples * sizeof(float));
    offset = (offset + kReadSamples) % source.size();
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kReadSamples * sizeof(float));
}
BENCHMARK(BM_MemcpyFromLargeBuffer)->Iterations(kReadsPerStream);

// One packet pushed and read back on one thread: the feed's push side and read side.
void BM_FeedPushRead(benchmark::State& state) {
  auto feed = qs::PcmFeed::create();
  feed->fill_limit.store(qs::PcmFeed::kOpenFillLimit);
  std::vector<float> packet(kReadSamples, 0.25f), buffer(kReadSamples);
  for (auto _ : state) {
    feed->push(packet);
    benchmark::DoNotOptimize(feed->read(buffer.data(), buffer.size()));
  }
  state.SetBytesProcessed(state.iterations() * kReadSamples * sizeof(float));
}
BENCHMARK(BM_FeedPushRead);

// The same samples through a lock-free single-producer single-consumer queue.
void BM_SpscPushPop(benchmark::State& state) {
  boost::lockfree::spsc_queue<float> queue(qs::PcmFeed::kOpenFillLimit);
  std::vector<float> packet(kReadSamples, 0.25f), buffer(kReadSamples);
  for (auto _ : state) {
    queue.push(packet.data(), packet.size());
    benchmark::DoNotOptimize(queue.pop(buffer.data(), buffer.size()));
  }
  state.SetBytesProcessed(state.iterations() * kReadSamples * sizeof(float));
}
BENCHMARK(BM_SpscPushPop);

constexpr int kPacketsPerRun = 256;

// A producer thread pushes decoder-sized packets while this thread reads 4096
// frames at a time, as the player and the host do. range(0): the fill limit in
// samples (176400 is what an opened track uses; its producer polls every 20 ms).
void BM_FeedProducerConsumer(benchmark::State& state) {
  std::vector<float> packet(kReadSamples, 0.25f), buffer(kReadSamples);
  for (auto _ : state) {
    auto feed = qs::PcmFeed::create();
    feed->fill_limit.store(static_cast<uint64_t>(state.range(0)));
    std::thread producer([&] {
      for (int i = 0; i < kPacketsPerRun; ++i) feed->push(packet);
    });
    size_t received = 0;
    while (received < kPacketsPerRun * kReadSamples) {
      const int64_t frames = feed->read(buffer.data(), buffer.size());
      if (frames > 0) received += 2 * static_cast<size_t>(frames);
      else std::this_thread::yield();
    }
    producer.join();
  }
  state.SetBytesProcessed(state.iterations() * kPacketsPerRun * kReadSamples * sizeof(float));
}
BENCHMARK(BM_FeedProducerConsumer)->Arg(176400)->Arg(1 << 24)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SpscProducerConsumer(benchmark::State& state) {
  std::vector<float> packet(kReadSamples, 0.25f), buffer(kReadSamples);
  for (auto _ : state) {
    boost::lockfree::spsc_queue<float> queue(qs::PcmFeed::kOpenFillLimit);
    std::thread producer([&] {
      for (int i = 0; i < kPacketsPerRun; ++i) {
        size_t pushed = 0;
        while (pushed < packet.size()) {
          const size_t now = queue.push(packet.data() + pushed, packet.size() - pushed);
          pushed += now;
          if (now == 0) std::this_thread::yield();
        }
      }
    });
    size_t received = 0;
    while (received < kPacketsPerRun * kReadSamples) {
      const size_t got = queue.pop(buffer.data(), buffer.size());
      received += got;
      if (got == 0) std::this_thread::yield();
    }
    producer.join();
  }
  state.SetBytesProcessed(state.iterations() * kPacketsPerRun * kReadSamples * sizeof(float));
}
BENCHMARK(BM_SpscProducerConsumer)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
