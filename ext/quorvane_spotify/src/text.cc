/*
 * Converts C strings arriving at the library into std::string or filesystem paths, and turns
 * result texts into malloc'd, NUL-terminated copies that are released with free.
 */
#include "src/text.h"

#include <cstdlib>
#include <cstring>

#include "session/base/fatal.h"
#include "session/base/utf8_lossy.h"

namespace qs {

std::string text_argument(const char* text) {
  // Null reads as empty. Otherwise the bytes up to the first NUL are kept, with invalid UTF-8
  // replaced.
  if (text == nullptr) return {};
  return utf8_lossy(std::string_view(text));
}

std::filesystem::path path_argument(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

char* make_owned_text(std::string_view text) {
  // A text with an inner NUL would look cut short to a C caller, so it is refused with null.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  auto* owned = static_cast<char*>(std::malloc(text.size() + 1));
  if (owned == nullptr) fatal("out of memory for a result text");
  std::memcpy(owned, text.data(), text.size());
  owned[text.size()] = '\0';
  return owned;
}

void release_owned_text(char* text) { std::free(text); }

}  // namespace qs
