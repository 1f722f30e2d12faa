// The NUL-separated text lists that tag requests answer: every entry ends
// with a NUL and the list ends with one more NUL ("A=1\0B=2\0\0").
#pragma once

#include <string>
#include <string_view>

namespace qa {

// Appends "KEY=value\0"; the key is cut to 255 characters and a-z become A-Z.
void append_tag_item(std::string& list, std::string_view key, std::string_view value);

// "HH:MM:SS.mmm" for a chapter start in seconds (whole hours, minutes within
// the hour, seconds within the minute).
std::string chapter_time(double seconds);

// Appends the items of chapter `number` (counted from 1): its start and,
// when it has one, its title.
void append_chapter_items(std::string& list, unsigned number, double start_seconds, const char* title);

// Closes a list built with the functions above; an empty list stays empty
// (it has no entries and is answered as none).
void close_tag_list(std::string& list);

// FFmpeg's header text ("icy-name: X\nicy-br: 128\n") as a list: every CR
// and LF becomes a NUL and one more NUL is added.
std::string header_list(std::string_view headers);

}  // namespace qa
