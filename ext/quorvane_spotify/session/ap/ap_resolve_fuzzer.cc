// The resolve endpoint's answer, and the endpoint texts it carries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/ap/ap_resolve.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = qs::parse_resolve_answer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  (void)qs::parse_endpoints(answer->accesspoint, std::nullopt);
  (void)qs::parse_endpoints(answer->spclient, 443);
  return 0;
}
