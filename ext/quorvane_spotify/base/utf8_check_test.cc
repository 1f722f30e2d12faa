#include "base/utf8_check.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

struct CheckCase {
  std::string name;
  std::string bytes;
  std::string error;  // empty: valid
};

// The texts count as Rust's from_utf8 reports them: the valid start, then the
// length of the maximal ill-formed subpart, or none when the text ends inside
// a sequence.
TEST(Utf8Check, ValidPrefixAndErrorLength) {
  const CheckCase cases[] = {
      {"empty", "", ""},
      {"ascii", "DE", ""},
      {"all lengths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", ""},
      {"lone 0xFF", "\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"after text", "DE\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"overlong C0", "\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong E0", "\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"broken third byte", "\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"broken fourth byte", "\xF0\x9F\x8Ex", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"cut after lead", "ab\xE2", "incomplete utf-8 byte sequence from index 2"},
      {"cut inside", "\xF0\x9F\x8E", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_utf8(c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().kind(), ErrorKind::kFailedPrecondition);
      EXPECT_EQ(checked.error().error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace qs
