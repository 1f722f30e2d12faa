/*
 * Cuts a text into views of itself, without copying, each at most the limit unless a single tag or
 * multibyte character is longer. Each pass scans the first limit bytes for the last sentence end,
 * the last space and the last character start outside tags. It cuts at the best kind found, then
 * repeats on the rest.
 */
#include "platform/linux/text_chunks.h"

namespace quorvane::bridge {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsSentenceEnd(char c) { return c == '.' || c == '!' || c == '?' || c == '\n'; }
bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::vector<std::string_view> SplitForSynthesis(std::string_view text, std::size_t limit,
                                                  bool markup) {
  std::vector<std::string_view> pieces;
  // A zero limit is raised to one so each pass removes at least one byte.
  if (limit == 0) limit = 1;
  while (text.size() > limit) {
    // Candidate ends (the piece is text[0, end)), best kind last found wins.
    std::size_t after_sentence = 0, after_space = 0, at_character = 0;
    bool in_tag = false;
    for (std::size_t i = 0; i < limit; ++i) {
      const char c = text[i];
      if (markup && c == '<') in_tag = true;
      if (!in_tag) {
        // Example: "Hello there. General Kenobi." with limit 16 has its space at index 12 after
        // the '.', giving after_sentence 13 and the piece "Hello there. ".
        if (IsSpace(c) && i > 0 && IsSentenceEnd(text[i - 1])) after_sentence = i + 1;
        if (c == '\n') after_sentence = i + 1;
        if (IsSpace(c)) after_space = i + 1;
        if (i > 0 && StartsCharacter(c)) at_character = i;
      }
      if (markup && c == '>') in_tag = false;
    }
    // A cut exactly at the limit is allowed when the byte there starts a character and no tag is
    // open.
    if (!in_tag && StartsCharacter(text[limit])) at_character = limit;
    std::size_t end = after_sentence ? after_sentence : after_space ? after_space : at_character;
    if (end == 0) {
      // One tag or character longer than the limit: take it whole.
      end = limit;
      // Grows the piece past the limit until it ends with '>' (markup) or the next byte starts a
      // character.
      while (end < text.size() && (markup ? text[end - 1] != '>' : !StartsCharacter(text[end]))) {
        ++end;
      }
    }
    pieces.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  if (!text.empty()) pieces.push_back(text);
  return pieces;
}

}  // namespace quorvane::bridge
