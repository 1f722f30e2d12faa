// The MP3 encoder's option text: a small command-line dialect of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qa {

// Splits an option text at spaces. A token in double quotes may hold spaces;
// inside it a backslash takes the next character literally (one at the very
// end stands for itself). A token keeps at most 1023 characters.
std::vector<std::string> tokenize_encode_options(std::string_view text);

struct EncodeOptions {
  std::optional<int> bitrate_kbps;
  bool add_id3v2 = false;
  std::optional<std::string> title, artist, album, year, comment, track, genre;
};

// Reads the tokens the encoder knows; unknown tokens are skipped, and an
// option whose value would begin at the end of the text ends the parsing.
EncodeOptions parse_encode_options(std::string_view text);

}  // namespace qa
