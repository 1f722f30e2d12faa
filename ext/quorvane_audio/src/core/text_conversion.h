// Caller names and texts to UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qa {

// UTF-16 (NUL-terminated) to UTF-8: a surrogate pair becomes one four-byte
// sequence, an unpaired surrogate is encoded on its own in three bytes.
std::string utf16_to_utf8(const char16_t* text);

// A caller's text: UTF-16 when `flags` has TONIX_UNICODE, else narrow text
// copied byte for byte. Null gives nullopt.
std::optional<std::string> caller_text_to_utf8(const void* text, uint32_t flags);

}  // namespace qa
