/*
 * Splits the encoder option text into tokens and picks out the options it knows. The leading
 * digits of -b's value become the bitrate, --add-id3v2 sets a flag, and each known --t option
 * stores its value. Every other token is skipped. However, -B and unknown --t options still
 * consume the following token as their value.
 */
#include "src/encode/encode_options.h"

#include <climits>
#include <cstdint>

namespace qa {
namespace {

// Characters past this limit are dropped, but the scan still consumes the rest of the token.
constexpr size_t kMaxTokenLength = 1023;

void append_bounded(std::string& token, char c) {
  if (token.size() < kMaxTokenLength) token += c;
}

// The value's leading decimal number (0 when it has none), saturated.
int leading_number(const std::string& value) {
  int64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    // Checked after every digit, so number stays at most 10·INT_MAX + 9 and int64_t cannot
    // overflow. "99999999999999" stops at INT_MAX on its tenth digit.
    if (number > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(number);
}

}  // namespace

std::vector<std::string> tokenize_encode_options(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string token;
    // Only a quote at the start of a token opens quoting. Quotes and backslashes inside a bare
    // token are kept literally, and "" yields one empty token.
    if (text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        // An escaped character is kept and its backslash dropped, so \" stays inside the token. A
        // backslash as the last character of the text is kept as itself.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        append_bounded(token, text[i]);
        ++i;
      }
      // Without a closing quote, the token runs to the end of the text.
      if (i < text.size()) ++i;  // the closing quote
    } else {
      while (i < text.size() && text[i] != ' ') append_bounded(token, text[i++]);
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

EncodeOptions parse_encode_options(std::string_view text) {
  EncodeOptions options;
  const std::vector<std::string> tokens = tokenize_encode_options(text);
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (token == "--add-id3v2") {
      options.add_id3v2 = true;
      continue;
    }
    // rfind at position 0 is a prefix test, so every token beginning with --t, known or not, takes
    // the next token as its value.
    const bool takes_value = token == "-b" || token == "-B" || token.rfind("--t", 0) == 0;
    if (!takes_value) continue;
    // For example, "--tt Title -b   " keeps the title and sets no bitrate.
    if (i + 1 >= tokens.size()) break;  // the value would begin at the end of the text
    const std::string& value = tokens[++i];
    // A repeated option overwrites the earlier value.
    if (token == "-b") options.bitrate_kbps = leading_number(value);
    else if (token == "--tt") options.title = value;
    else if (token == "--ta") options.artist = value;
    else if (token == "--tl") options.album = value;
    else if (token == "--ty") options.year = value;
    else if (token == "--tc") options.comment = value;
    else if (token == "--tn") options.track = value;
    else if (token == "--tg") options.genre = value;
  }
  return options;
}

}  // namespace qa
