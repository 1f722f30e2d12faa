/*
 * Builds NUL-separated tag lists: upper-cased KEY=value items with keys cut to 255 characters,
 * chapter start and title items, the list's closing NUL, and header text split into entries at
 * each CR and LF.
 */
#include "tag_list.h"

#include <cstdio>

namespace qa {

void append_tag_item(std::string& list, std::string_view key, std::string_view value) {
  constexpr size_t kMaxKey = 255;
  std::string_view cut = key.substr(0, kMaxKey);
  for (char c : cut) list.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  list.push_back('=');
  list.append(value);
  list.push_back('\0');
}

std::string chapter_time(double seconds) {
  // Negative starts, and NaN (which fails the comparison), read as 0.
  if (!(seconds > 0.0)) seconds = 0.0;
  int hours = static_cast<int>(seconds / 3600.0);
  // Hours and minutes are taken off in turn: for 3725.25 s, hours = 1, minutes = 125.25 / 60 = 2,
  // rest = 5.25, giving "01:02:05.250".
  int minutes = static_cast<int>((seconds - hours * 3600.0) / 60.0);
  double rest = seconds - hours * 3600.0 - minutes * 60.0;
  char text[64];
  // %02d and %06.3f pad each part to at least two whole digits.
  std::snprintf(text, sizeof text, "%02d:%02d:%06.3f", hours, minutes, rest);
  return text;
}

void append_chapter_items(std::string& list, unsigned number, double start_seconds, const char* title) {
  char key[32];
  // Chapter 1 gives the key "CHAPTER001".
  std::snprintf(key, sizeof key, "CHAPTER%03u", number);
  append_tag_item(list, key, chapter_time(start_seconds));
  if (title != nullptr) {
    std::snprintf(key, sizeof key, "CHAPTER%03uNAME", number);
    append_tag_item(list, key, title);
  }
}

void close_tag_list(std::string& list) {
  // An empty list stays empty, so it is answered as having no entries.
  if (!list.empty()) list.push_back('\0');
}

std::string header_list(std::string_view headers) {
  std::string list(headers);
  for (char& c : list) {
    // Each CR and each LF becomes its own NUL, so "\r\n" leaves an empty entry.
    if (c == '\r' || c == '\n') c = '\0';
  }
  list.push_back('\0');
  return list;
}

}  // namespace qa
