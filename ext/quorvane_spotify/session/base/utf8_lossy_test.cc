#include "session/base/utf8_lossy.h"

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

}  // namespace
}  // namespace qs
