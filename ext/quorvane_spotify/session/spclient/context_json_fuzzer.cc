// Any bytes as the context-resolve answer: a Context or an Error, nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/spclient/context_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)qs::parse_context(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
