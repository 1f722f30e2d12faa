// Base64 both ways: a text that decodes is the one text of its bytes, and
// any bytes encode to a text that decodes to them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "base/base64.h"

using namespace qs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = base64_decode(text); bytes && base64_encode(*bytes) != text) abort();
  auto back = base64_decode(base64_encode(std::span(data, size)));
  if (!back || !std::equal(back->begin(), back->end(), data, data + size)) abort();
  return 0;
}
