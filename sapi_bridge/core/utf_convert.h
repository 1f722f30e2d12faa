// Text conversion between the protocol's UTF-8 and the engine's UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::bridge {

// Strict: any invalid sequence (stray or missing continuation byte, overlong form,
// encoded surrogate, code point above U+10FFFF) fails the conversion.
// Returns the empty text on failure, and for an empty input.
std::u16string Utf8ToWide(std::string_view utf8);

// Lenient: an unpaired surrogate becomes U+FFFD, so no input fails.
std::string WideToUtf8(std::u16string_view wide);

}  // namespace quorvane::bridge
