/*
 * Converts the UTF-8 name and the mode to UTF-16 on the stack and opens the file with _wfopen.
 */
#ifdef _WIN32
#include "platform/utf8_file.h"

#include <windows.h>

#include <string>

namespace qa {

std::FILE* open_utf8_file(const std::string& name, const char* mode) {
  constexpr int kMaxUnits = 4095;
  // An embedded NUL would silently name another file.
  if (name.empty() || name.size() > 4 * kMaxUnits || name.find('\0') != std::string::npos) return nullptr;
  wchar_t wide_name[kMaxUnits + 1];
  // Conversion returns 0 when the result would pass 4095 units, leaving the last slot free for the
  // terminator.
  int units = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide_name, kMaxUnits);
  if (units <= 0) return nullptr;
  wide_name[units] = L'\0';
  wchar_t wide_mode[8] = {};
  for (int i = 0; i < 7 && mode[i] != '\0'; ++i) wide_mode[i] = static_cast<wchar_t>(mode[i]);
  return _wfopen(wide_name, wide_mode);
}

}  // namespace qa
#endif
