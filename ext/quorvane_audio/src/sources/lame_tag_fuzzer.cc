// Reads any bytes as an ID3v2 tag header and as an information frame; the
// readers stay inside the bytes and answer only values the fields can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "src/sources/lame_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const int64_t tag_size = qa::id3v2_tag_size(bytes);
  constexpr int64_t kLargestTag = 10 + 0x0FFFFFFF + 10;  // header, 28-bit size, footer
  if (tag_size != 0 && (tag_size < 10 || tag_size > kLargestTag)) std::abort();
  if (const auto tag = qa::parse_lame_tag(bytes)) {
    if (tag->delay < 0 || tag->delay > 0xFFF || tag->padding < 0 || tag->padding > 0xFFF) std::abort();
  }
  return 0;
}
