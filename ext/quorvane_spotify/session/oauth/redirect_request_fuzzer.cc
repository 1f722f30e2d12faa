// The listener's reading of a request line from any local program.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/oauth/redirect_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto result = qs::oauth::code_from_request_line(line);
  if (result) {
    (void)result->code.size();
  } else {
    (void)result.error().text();
  }
  return 0;
}
