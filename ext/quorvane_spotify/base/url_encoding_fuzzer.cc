// Decodes any bytes as a query and checks that encoding the pairs and decoding
// them again gives them back; encodes them as a path and checks that only
// unreserved characters, ':' and escapes come out.
#include "base/url_encoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool is_path_safe(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == ':';
    if (kept) continue;
    if (c != '%' || path.size() - i < 3) return false;
    for (const char digit : path.substr(i + 1, 2))
      if (!((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'))) return false;
    i += 2;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const qs::FormPairs pairs = qs::form_decode(bytes);
  std::string encoded;
  for (const auto& [name, value] : pairs) {
    if (!encoded.empty()) encoded += '&';
    encoded += qs::form_encode(name) + '=' + qs::form_encode(value);
  }
  if (qs::form_decode(encoded) != pairs) std::abort();
  if (!is_path_safe(qs::percent_encode_path(bytes))) std::abort();
  return 0;
}
