/*
 * Opens a URL on Windows: it converts the UTF-8 text to UTF-16 and hands it to the shell's "open"
 * verb. An empty or unconvertible URL does nothing.
 */
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "session/oauth/url_launcher.h"

namespace qs::oauth {
namespace {

std::wstring utf16_from_utf8(const std::string& text) {
  if (text.empty()) return {};
  // The first call, without a buffer, returns the UTF-16 length; the second fills a buffer of
  // exactly that size. A length of zero or less means the conversion failed, and empty is
  // returned.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

}  // namespace

void open_url_in_browser(const std::string& url) {
  const std::wstring wide = utf16_from_utf8(url);
  if (wide.empty()) return;
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace qs::oauth
