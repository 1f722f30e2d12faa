// Texts crossing the C interface: what callers hand in, and the owned texts
// the library hands out.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qs {

// A caller's text argument: NULL reads as "", the bytes up to the NUL are
// decoded with utf8_lossy and copied.
std::string text_argument(const char* text);

// A caller's UTF-8 text as a path: the same bytes on Linux, UTF-16 on Windows
// (where a narrow path would be read in the system's code page).
std::filesystem::path path_argument(std::string_view utf8);

// `text` without the Unicode white space (the White_Space property: U+0009 to
// U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000) at either end. Bytes that are not UTF-8 stay.
std::string_view trim_white_space(std::string_view text);

// A fresh malloc'd copy of `text` with its NUL, released by release_owned_text.
// NULL when the text holds a NUL byte of its own (the caller could not tell
// where it ends). Exhausted memory ends the process.
char* make_owned_text(std::string_view text);
void release_owned_text(char* text);

}  // namespace qs
