/*
 * Checks QuoteRubyString against expected literals and checks that its output stays within
 * printable ASCII.
 */
#include "src/quote_ruby_string.h"

#include <gtest/gtest.h>

namespace quorvane::launcher::testing {
namespace {

struct QuoteCase {
  std::string input, literal;
};

const QuoteCase kQuoteCases[] = {
    {"", R"("")"},
    {"plain text ~!", R"("plain text ~!")"},
    {"\t\"\\#{\xC3\xA9", R"("\t\"\\\x23{\xC3\xA9")"},
    {"\n\r", R"("\n\r")"},
    {std::string("\0\x01\x1F\x7F\xFF", 5), R"("\x00\x01\x1F\x7F\xFF")"},
    {"C:\\Logs\\Run.txt", R"("C:\\Logs\\Run.txt")"},
};

TEST(LauncherQuoteRubyString, EscapesEveryByteClass) {
  for (const QuoteCase& c : kQuoteCases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(QuoteRubyString(c.input), c.literal);
  }
}

TEST(LauncherQuoteRubyString, LiteralIsPrintableAscii) {
  std::string every_byte;
  // Puts all 256 byte values into one input; every output character must then fall in 32..126.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  for (char c : QuoteRubyString(every_byte)) {
    EXPECT_GE(c, 32);
    EXPECT_LE(c, 126);
  }
}

}  // namespace
}  // namespace quorvane::launcher::testing
