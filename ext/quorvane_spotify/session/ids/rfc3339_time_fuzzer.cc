// RFC 3339 times as HTTP services write them in headers.
#include <cstdint>
#include <string_view>

#include "session/ids/rfc3339_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)qs::parse_rfc3339_unix_ms(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
