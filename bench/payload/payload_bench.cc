// The launcher's decompression of the product payload (every frame, as at start-up,
// each straight into a buffer of its size) beside the zstd command line's own
// decompression benchmark on the blob frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "payload/embedded_payload.h"
#include "payload/zstd_library.h"
#include "temporary_folder.h"

namespace {

using namespace quorvane::launcher;
namespace fs = std::filesystem;

std::uint64_t DecodedBytes(const EmbeddedPayload& payload) {
  std::uint64_t total = payload.blob.size;
  for (const auto& resource : payload.resources) total += resource.frame.size;
  return total;
}

// The buffer is made once: the step decodes into fresh runtime strings, whose
// page faults the start-up benchmark counts.
void BM_LauncherDecompressPayload(benchmark::State& state) {
  const EmbeddedPayload& payload = kEmbeddedPayload;
  std::uint64_t largest = payload.blob.size;
  for (const auto& resource : payload.resources) largest = std::max(largest, resource.frame.size);
  std::vector<unsigned char> buffer(static_cast<size_t>(largest));
  const auto decode = [&](const EmbeddedFrame& frame) {
    DecompressZstdInto(payload.bytes + frame.position, frame.compressed_size,
                       {buffer.data(), static_cast<size_t>(frame.size)});
    benchmark::DoNotOptimize(buffer.data());
  };
  for (auto _ : state) {
    decode(payload.blob);
    for (const auto& resource : payload.resources) decode(resource.frame);
  }
  const double bytes = static_cast<double>(DecodedBytes(payload)) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);  // zstd's unit
  state.counters["payload_bytes"] = static_cast<double>(payload.length);
  state.counters["blob_frame_bytes"] = static_cast<double>(payload.blob.compressed_size);
  state.counters["blob_bytes"] = static_cast<double>(payload.blob.size);
}
BENCHMARK(BM_LauncherDecompressPayload)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: `zstd -b<level> -d` on the blob frame's bytes, run once; its decompression
// speed (MB/s, 10^6 bytes) becomes the counter.
void BM_ZstdCommandLineBlob(benchmark::State& state) {
  const EmbeddedPayload& payload = kEmbeddedPayload;
  const quorvane::testing::TemporaryFolder folder;
  const fs::path frame_file = folder.path() / "blob.zst";
  {
    std::ofstream out(frame_file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(payload.bytes + payload.blob.position),
              static_cast<std::streamsize>(payload.blob.compressed_size));
  }
  double speed = 0;
  for (auto _ : state) {
    const std::string command = std::string(QUORVANE_ZSTD_EXECUTABLE) + " -b" +
                                std::to_string(QUORVANE_PAYLOAD_LEVEL) + " -i1 -d " + frame_file.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("cannot run zstd");
      break;
    }
    std::string output;
    char chunk[512];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    ::pclose(pipe);
    // The last figure before the last "MB/s" is the decompression speed.
    const auto unit = output.rfind("MB/s");
    const auto start = unit == std::string::npos ? unit : output.find_last_of(",", unit);
    if (start != std::string::npos) speed = std::strtod(output.c_str() + start + 1, nullptr);
  }
  fs::remove(frame_file);
  state.counters["MB/s"] = speed;
}
BENCHMARK(BM_ZstdCommandLineBlob)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
