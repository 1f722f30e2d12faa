#include "base/utf8_lossy.h"

#include <gtest/gtest.h>

#include <string>

namespace qs {
namespace {

#define FFFD "\xEF\xBF\xBD"

struct LossyCase {
  std::string input, expected;
};

// Replacement per maximal ill-formed subpart, worked out by hand from the
// Unicode standard's rules (well-formed byte sequences table).
const LossyCase kLossyCases[] = {
    {"", ""},
    {"plain ASCII", "plain ASCII"},
    {"K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x8E\xB5", "K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
    {"\xFF\xFE", FFFD FFFD},
    {"\xE0\x80\x80", FFFD FFFD FFFD},                  // overlong: E0 needs A0..BF next
    {"\xED\xA0\x80", FFFD FFFD FFFD},                  // a surrogate
    {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},         // above U+10FFFF
    {"\xC0\xAF", FFFD FFFD},                           // C0 never starts a sequence
    {"\xE2\x82", FFFD},                                // cut short at the end: one
    {"\xF0\x9F\x8E", FFFD},
    {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
     "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},   // the standard's own example: six
    {"\x80x", FFFD "x"},
};

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  for (const auto& c : kLossyCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(utf8_lossy(c.input), c.expected);
  }
}

struct Utf16Case {
  std::u16string input;
  std::string expected;
};

// UTF-8 forms written out by hand; a surrogate counts as paired only when a
// high one is followed at once by a low one.
const Utf16Case kUtf16Cases[] = {
    {u"", ""},
    {u"C:\\Temp", "C:\\Temp"},
    {u"K\u00F6ln \u20AC", "K\xC3\xB6ln \xE2\x82\xAC"},
    {u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},                 // a pair: one four-byte sequence
    {std::u16string{0xD83C}, FFFD},                       // a high one at the end
    {std::u16string{0xDFB5, 0xD83C}, FFFD FFFD},          // low before high: two
    {std::u16string{u'a', 0xD83C, u'b'}, "a" FFFD "b"},
    {std::u16string{0xD83C, 0xD83C, 0xDFB5}, FFFD "\xF0\x9F\x8E\xB5"},
};

TEST(Utf16Lossy, ReplacesEachUnpairedSurrogate) {
  for (const auto& c : kUtf16Cases) {
    SCOPED_TRACE(testing::PrintToString(c.expected));
    EXPECT_EQ(utf16_lossy(c.input), c.expected);
  }
}

}  // namespace
}  // namespace qs
