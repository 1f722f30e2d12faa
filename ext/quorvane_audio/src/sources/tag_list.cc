/*
 * Builds NUL-separated tag lists: upper-cased KEY=value items, chapter start and title items, the
 * list's closing NUL, and header text split into entries at line ends.
 */
#include "src/sources/tag_list.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace qa {

void append_tag_item(std::string& list, std::string_view key, std::string_view value) {
  constexpr size_t kMaxKey = 255;
  // Keys longer than 255 characters are cut; shorter ones are kept whole.
  std::string_view cut = key.substr(0, kMaxKey);
  // Only ASCII a-z change case, so "Artist_x" becomes "ARTIST_X".
  for (char c : cut) list.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  list.push_back('=');
  // The value is appended unchanged and may itself hold '='.
  list.append(value);
  list.push_back('\0');
}

std::string chapter_time(double seconds) {
  // A start that is no time reads as 0; one beyond any real length (of a
  // crafted file) is held at kLatest, so every count fits.
  constexpr double kLatest = 1e15;
  if (!(seconds > 0.0) || !std::isfinite(seconds)) seconds = 0.0;
  seconds = std::min(seconds, kLatest);
  // Hours are 64-bit: 1e12 s gives 277777777 hours, and 1e30 s, held at 1e15, gives 277777777777.
  const auto hours = static_cast<int64_t>(seconds / 3600.0);
  // Minutes within the hour: for 3725.25 s, fmod gives 125.25 s, which is 2 minutes.
  const auto minutes = static_cast<int>(std::fmod(seconds, 3600.0) / 60.0);
  // Seconds within the minute: fmod(3725.25, 60) = 5.25.
  const double rest = std::fmod(seconds, 60.0);
  char text[64];
  // %06.3f pads to two whole digits, so 5.25 prints as "05.250".
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02d:%06.3f", hours, minutes, rest);
  return text;
}

void append_chapter_items(std::string& list, unsigned number, double start_seconds, const char* title) {
  char key[32];
  // %03u gives "CHAPTER002" for chapter 2; numbers past 999 print wider.
  std::snprintf(key, sizeof key, "CHAPTER%03u", number);
  append_tag_item(list, key, chapter_time(start_seconds));
  if (title != nullptr) {
    std::snprintf(key, sizeof key, "CHAPTER%03uNAME", number);
    append_tag_item(list, key, title);
  }
}

void close_tag_list(std::string& list) {
  // An empty list gets no closing NUL, so it stays empty and is answered as none.
  if (!list.empty()) list.push_back('\0');
}

std::string header_list(std::string_view headers) {
  std::string list(headers);
  for (char& c : list) {
    // A CR LF pair becomes two NULs, i.e. an empty entry.
    if (c == '\r' || c == '\n') c = '\0';
  }
  list.push_back('\0');
  return list;
}

}  // namespace qa
