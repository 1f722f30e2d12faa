// Bytes read as UTF-8 whatever they hold: the result is valid UTF-8 (reading
// it again changes nothing) and valid UTF-8 comes through unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8_lossy.h"

using namespace qs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = utf8_lossy(bytes);
  if (utf8_lossy(text) != text) abort();
  // Nothing ill-formed: nothing replaced.
  if (text.find("\xEF\xBF\xBD") == std::string::npos && text != bytes) abort();
  return 0;
}
