// The wait a 429 answer's headers ask for, at any clock: whatever the values,
// the wait is within the limit or there is none.
//
// Input: the clock (8 bytes, Unix milliseconds), then header lines
// "name:value" separated by '\n'.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "session/http/http_rate_limit_delay.h"

using namespace qs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(std::int64_t)) return 0;
  std::int64_t now_ms = 0;
  std::memcpy(&now_ms, data, sizeof now_ms);
  std::string_view rest(reinterpret_cast<const char*>(data) + sizeof now_ms, size - sizeof now_ms);
  HttpHeaders headers;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  const auto wait = rate_limit_delay(headers, now_ms);
  if (wait && (wait->count() < 0 || *wait > kMaxRateLimitWait)) abort();
  return 0;
}
