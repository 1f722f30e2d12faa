/*
 * Table-driven tests of both converters. Valid UTF-8 of each sequence length converts, and
 * malformed input gives the empty text. UTF-16 with unpaired surrogates encodes each of them as EF
 * BF BD.
 */
#include "core/utf_convert.h"

#include <gtest/gtest.h>

namespace quorvane::bridge::testing {
namespace {

struct StrictCase {
  const char* name;
  std::string utf8;
  std::u16string expected;  // empty: rejected
};

// The first case is 24 bytes long, so it goes through the eight-byte ASCII fast path and then the
// byte-by-byte tail.
const StrictCase kStrictCases[] = {
    {"ascii longer than one block", "Hello, world! 0123456789", u"Hello, world! 0123456789"},
    {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
    {"four-byte becomes a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"invalid continuation C3 28", "\xC3\x28", u""},
    {"stray continuation byte", "a\x80", u""},
    {"truncated three-byte at end", "ab\xE2\x82", u""},
    {"overlong slash C0 AF", "\xC0\xAF", u""},
    {"overlong three-byte", "\xE0\x80\xAF", u""},
    {"encoded surrogate", "\xED\xA0\x80", u""},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u""},
    {"F5 lead byte", "\xF5\x80\x80\x80", u""},
    {"invalid after an ascii block", "abcdefgh\xFF", u""},
};

TEST(Utf8ToWide, ConvertsValidAndRejectsInvalid) {
  for (const auto& c : kStrictCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.expected);
  }
  // The empty input is tested outside the table, because in the table an empty expected text means
  // the input is rejected.
  EXPECT_EQ(Utf8ToWide(""), u"");
}

struct LenientCase {
  const char* name;
  std::u16string wide;
  std::string expected;
};

// Each unpaired surrogate, high or low, at the start or the end, becomes EF BF BD (the UTF-8 of
// U+FFFD), and the text around it is kept.
const LenientCase kLenientCases[] = {
    {"ascii", u"abc", "abc"},
    {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"lone high surrogate", std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx"},
    {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
    {"high at end after text", u"a" + std::u16string(1, char16_t(0xDBFF)), "a\xEF\xBF\xBD"},
    {"BMP", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
};

TEST(WideToUtf8, ReplacesUnpairedSurrogates) {
  for (const auto& c : kLenientCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WideToUtf8(c.wide), c.expected);
  }
}

}  // namespace
}  // namespace quorvane::bridge::testing
