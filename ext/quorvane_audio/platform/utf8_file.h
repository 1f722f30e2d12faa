// Opens a file named in UTF-8. Windows opens it by its wide name (at most
// 4095 UTF-16 units); other systems take UTF-8 names as they are.
#pragma once

#include <cstdio>
#include <string>

namespace qa {

// Null when the file cannot be opened (or the name is too long).
std::FILE* open_utf8_file(const std::string& name, const char* mode);

}  // namespace qa
