/*
 * Tests the text helpers: NULL and NUL handling in text arguments, byte-preserving paths, trimming
 * against a table of white-space and non-white-space characters, and owned copies.
 */
#include "engine/base/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qs {
namespace {

// The UTF-8 bytes of the replacement character that utf8_lossy puts in place of bad bytes.
#define FFFD "\xEF\xBF\xBD"

TEST(TextArgument, NullReadsAsEmptyAndBytesStopAtNul) {
  EXPECT_EQ(text_argument(nullptr), "");
  // The literal's embedded NUL ends the C string, so "cd" is never seen.
  EXPECT_EQ(text_argument("ab\0cd"), "ab");
  // Each of the two invalid bytes becomes its own replacement character.
  EXPECT_EQ(text_argument("\xFF\xFE"), FFFD FFFD);
}

TEST(PathArgument, KeepsTheUtf8Bytes) {
  EXPECT_EQ(path_argument("/tmp/K\xC3\xB6ln/spotify.log").native(), "/tmp/K\xC3\xB6ln/spotify.log");
  // An empty text gives an empty path rather than an error.
  EXPECT_EQ(path_argument("").native(), "");
}

struct TrimCase {
  const char* text;
  const char* trimmed;
};
// Each pair is an input and its expected trimmed result. The cases after "a b" check that bytes
// which are not white space, or are not valid UTF-8, are left in place.
const TrimCase kTrimCases[] = {
    {"", ""},
    {" \t\n\v\f\r", ""},
    {"\xE3\x80\x80\xC2\xA0", ""},                         // U+3000, U+00A0
    {"\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A", ""},  // U+0085, U+1680, U+2000, U+200A
    {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F x", "x"},  // U+2028, 2029, 202F, 205F
    {" a b ", "a b"},
    {"\xE3\x80\x80{}\xE3\x80\x80", "{}"},
    {"\xE2\x80\x8B", "\xE2\x80\x8B"},        // U+200B is no white space
    {"\xC2\xA1x\xC2\xA1", "\xC2\xA1x\xC2\xA1"},  // nor U+00A1
    {"\x1C\x1F", "\x1C\x1F"},                    // nor the information separators
    {"\x80 ", "\x80"},                              // a stray continuation byte stays
    {"\xA0", "\xA0"},                              // the second byte of U+00A0 alone
};

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  for (const auto& c : kTrimCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
}

TEST(OwnedText, CopiesWithNulAndRefusesInnerNul) {
  char* empty = make_owned_text("");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  release_owned_text(empty);

  char* text = make_owned_text("K\xC3\xB6ln");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "K\xC3\xB6ln");
  release_owned_text(text);

  // The explicit length keeps the inner NUL, which the bare literal would lose.
  EXPECT_EQ(make_owned_text(std::string("a\0b", 3)), nullptr);
  // Releasing NULL must be accepted, since a refused copy comes back as NULL.
  release_owned_text(nullptr);
}

}  // namespace
}  // namespace qs
