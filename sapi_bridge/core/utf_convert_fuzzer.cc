// The converters between the protocol's UTF-8 and the engine's UTF-16.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/utf_convert.h"

using namespace quorvane::bridge;

namespace {

bool HighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool LowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `units` with every unpaired surrogate replaced by U+FFFD.
std::u16string Paired(std::u16string units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (HighSurrogate(units[i]) && i + 1 < units.size() && LowSurrogate(units[i + 1])) {
      ++i;
    } else if (HighSurrogate(units[i]) || LowSurrogate(units[i])) {
      units[i] = u'\uFFFD';
    }
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view utf8(reinterpret_cast<const char*>(data), size);
  // Strict: what converts converts back to the same bytes.
  const std::u16string wide = Utf8ToWide(utf8);
  if (!wide.empty() && WideToUtf8(wide) != utf8) abort();

  // Lenient: any units give UTF-8 of the same text, unpaired surrogates replaced.
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  if (Utf8ToWide(WideToUtf8(units)) != Paired(units)) abort();
  return 0;
}
