#ifndef _WIN32
#include "platform/utf8_file.h"

namespace qa {

std::FILE* open_utf8_file(const std::string& name, const char* mode) {
  // An embedded NUL would silently name another file.
  if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
  return std::fopen(name.c_str(), mode);
}

}  // namespace qa
#endif
