/*
 * Table-driven test of SplitForSynthesis. Each case gives a text, a limit, the markup flag and the
 * expected pieces, and every result must also concatenate back to the input text.
 */
#include "platform/linux/text_chunks.h"

#include <gtest/gtest.h>

namespace quorvane::bridge::testing {
namespace {

struct SplitCase {
  const char* name;
  std::string text;
  std::size_t limit;
  bool markup;
  std::vector<std::string> pieces;
};

// In the UTF-8 case byte 3 is a continuation byte, so the cut falls back to byte 2. In the last
// case the space inside the tag is skipped, so "ab " ends at the earlier space, and the tag fits
// the limit exactly.
const SplitCase kSplitCases[] = {
    {"short text stays whole", "Hello.", 16, false, {"Hello."}},
    {"after the sentence end", "Hello there. General Kenobi.", 16, false,
     {"Hello there. ", "General Kenobi."}},
    {"at the last space", "aaaa bbbb cccc dddd", 12, false, {"aaaa bbbb ", "cccc dddd"}},
    {"at a line break", "one\ntwo three", 10, false, {"one\n", "two three"}},
    {"no space: at the limit", "abcdefghij", 4, false, {"abcd", "efgh", "ij"}},
    {"never inside a character", "\xC3\xA9\xC3\xA9\xC3\xA9", 3, false,
     {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"}},
    {"a tag longer than the limit stays whole", "<mark name=\"a b\"/> word", 10, true,
     {"<mark name=\"a b\"/>", " word"}},
    {"no split at a space inside a tag", "ab <mark name=\"x y\"/>cd", 18, true,
     {"ab ", "<mark name=\"x y\"/>", "cd"}},
};

TEST(SplitForSynthesis, SplitsAtTheBestBoundaryWithinTheLimit) {
  for (const auto& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces;
    std::string joined;
    for (std::string_view piece : SplitForSynthesis(c.text, c.limit, c.markup)) {
      pieces.emplace_back(piece);
      joined += piece;
    }
    EXPECT_EQ(pieces, c.pieces);
    // Joining catches bytes dropped or repeated between pieces even when the piece list itself
    // looks right.
    EXPECT_EQ(joined, c.text);
  }
}

}  // namespace
}  // namespace quorvane::bridge::testing
