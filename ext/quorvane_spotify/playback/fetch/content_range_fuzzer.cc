// Any status, offset and Content-Range value through the check of a ranged
// answer: an accepted one names exactly the asked start, lies inside its file,
// and parses back to itself when written out again.
#include "playback/fetch/content_range.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes 0-1: the status (big-endian); 2-9: the asked offset; the rest: the value.
  if (size < 10) return 0;
  qs::HttpResponseHead head;
  head.status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  std::uint64_t offset = 0;
  for (int i = 2; i < 10; ++i) offset = offset << 8 | data[i];
  const std::string value(reinterpret_cast<const char*>(data + 10), size - 10);
  head.headers.emplace_back("Content-Range", value);

  const qs::Result<qs::ContentRange> checked = qs::check_partial_content(head, offset);
  if (checked) {
    if (head.status != 206 || checked->first != offset || checked->last < checked->first ||
        checked->last >= checked->size)
      std::abort();
  }
  const qs::Result<qs::ContentRange> parsed = qs::parse_content_range(value);
  if (parsed) {
    const std::string written = fmt::format("bytes {}-{}/{}", parsed->first, parsed->last, parsed->size);
    const qs::Result<qs::ContentRange> again = qs::parse_content_range(written);
    if (!again || !(*again == *parsed)) std::abort();
  }
  return 0;
}
