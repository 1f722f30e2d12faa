/*
 * Helpers for HTTP header fields: names compare ASCII case-insensitively, lookup returns the first
 * match in order, and names and values are checked against the token and field-value character
 * rules.
 */
#include "session/http/http_message.h"

#include <strings.h>

namespace qs {

bool header_name_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  // A linear scan in header order, so a repeated name yields its first value.
  for (const auto& [key, value] : headers)
    if (header_name_equals(key, name)) return &value;
  return nullptr;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const unsigned char c : name) {
    const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alphanumeric && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (const unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

}  // namespace qs
