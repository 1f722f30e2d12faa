// Arbitrary bytes through the decoder: open, a few packets, a seek, more
// packets, the tags.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "playback/memory_byte_source.h"
#include "playback/package_decoder.h"

// Feeds arbitrary bytes, held in memory and with no hint, to the decoder: reads its tags and up to
// 64 packets, seeks to size % 5000 ms, then reads up to 64 more. A failed open or seek returns at
// once, while a packet error or the stream's end only ends that loop; the result is always 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr int kPackets = 64;
  auto source = std::make_unique<qs::MemoryByteSource>(std::vector<std::uint8_t>(data, data + size));
  auto decoder = qs::PackageDecoder::open(std::move(source), qs::DecoderHint{});
  if (!decoder) return 0;
  (void)(*decoder)->newest_tags();
  for (int i = 0; i < kPackets; ++i) {
    auto packet = (*decoder)->next_packet();
    if (!packet || !*packet) break;
  }
  if (!(*decoder)->seek(size % 5000)) return 0;
  for (int i = 0; i < kPackets; ++i) {
    auto packet = (*decoder)->next_packet();
    if (!packet || !*packet) break;
  }
  return 0;
}
