/*
 * Checks SpotifyId's base62 and 16-byte raw forms against a table of boundary and malformed texts,
 * and against a random sweep compared with a plain long-division oracle. The sweep also checks
 * that the raw form reads back to the same id. The raw layout is pinned to big-endian bytes.
 * FileId's hex text is checked for padding, for over-long input and for its diagnostic form.
 */
#include "session/ids/spotify_id.h"

#include <random>

#include <gtest/gtest.h>

namespace qs {
namespace {

// All 64 bits set, so SpotifyId(kMax, kMax) is the largest 128-bit value and its text is the
// largest one that parses.
constexpr std::uint64_t kMax = ~std::uint64_t{0};

// Independent oracle: schoolbook division of a 128-bit integer.
std::string naive_base62(unsigned __int128 value) {
  // The value is peeled one base62 digit at a time, least significant digit first.
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Twenty-two digits hold any 128-bit value and twenty-one cannot: 62^21 is about 2^125 and 62^22
  // about 2^131. Unused leading places stay '0', so zero gives twenty-two zeros.
  std::string text(22, '0');
  for (int i = 21; i >= 0 && value != 0; --i) {
    text[i] = kAlphabet[static_cast<int>(value % 62)];
    value /= 62;
  }
  return text;
}

struct ParseCase {
  std::string text;
  bool ok;
  SpotifyId id;
};
// The cases cover 61 as "Z" and 62 as "10" (digits, then lower case, then upper case), one past
// the maximum, overflowing all-'z' and all-'Z' text, lengths of 21, 23 and 0, and characters
// outside the alphabet. The two UTF-8 bytes after twenty zeros bring the length to 22, so only the
// character check can reject that case.
const ParseCase kParseCases[] = {
    {std::string(22, '0'), true, SpotifyId(0, 0)},
    {std::string(21, '0') + "1", true, SpotifyId(0, 1)},
    {std::string(21, '0') + "Z", true, SpotifyId(0, 61)},
    {std::string(20, '0') + "10", true, SpotifyId(0, 62)},
    {"7N42dgm5tFLK9N8MT7fHC7", true, SpotifyId(kMax, kMax)},
    {"7N42dgm5tFLK9N8MT7fHC8", false, {}},
    {std::string(22, 'z'), false, {}},
    {std::string(22, 'Z'), false, {}},
    {std::string(21, '0'), false, {}},
    {std::string(23, '0'), false, {}},
    {"", false, {}},
    {std::string(21, '0') + "-", false, {}},
    {std::string(21, '0') + "_", false, {}},
    {std::string(21, '0') + " ", false, {}},
    {std::string(20, '0') + "\xc3\xa9", false, {}},
    {std::string(21, '0') + '\0', false, {}},
    {"-" + std::string(21, '0'), false, {}},
    {std::string(10, '0') + "-" + std::string(11, '0'), false, {}},
};

TEST(SpotifyIdTest, ParsesBase62) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.text);
    auto parsed = SpotifyId::from_base62(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*parsed, c.id);
      EXPECT_EQ(parsed->to_base62(), c.text);
    } else {
      // Every rejection, whether for length, alphabet or overflow, carries the same kind, text and
      // diagnostic.
      EXPECT_EQ(parsed.error().kind(), ErrorKind::kInvalidArgument);
      EXPECT_EQ(parsed.error().error().text(), "ID cannot be parsed");
      EXPECT_EQ(parsed.error().error().diagnostic(), "InvalidId");
    }
  }
}

// The two texts differ only in the last digit, 'a' against 'A', which are different digit values.
TEST(SpotifyIdTest, CaseIsSignificant) {
  auto lower = SpotifyId::from_base62("4uLU6hMCjMI75M1A2tKUQa");
  auto upper = SpotifyId::from_base62("4uLU6hMCjMI75M1A2tKUQA");
  ASSERT_TRUE(lower && upper);
  EXPECT_NE(*lower, *upper);
}

TEST(SpotifyIdTest, RandomValuesRoundTripAndMatchTheNaiveDivision) {
  std::mt19937_64 random(20261213);
  for (int i = 0; i < 2000; ++i) {
    // Mix full-width values with short ones so every digit count occurs.
    const int shift = i % 128;
    unsigned __int128 value = (static_cast<unsigned __int128>(random()) << 64) | random();
    value >>= shift;
    // Splits the 128-bit value into its high and low 64-bit halves, the two arguments the
    // constructor takes.
    const SpotifyId id(static_cast<std::uint64_t>(value >> 64), static_cast<std::uint64_t>(value));
    const std::string text = id.to_base62();
    ASSERT_EQ(text, naive_base62(value));
    auto parsed = SpotifyId::from_base62(text);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(*parsed, id);
    auto raw = SpotifyId::from_raw(id.to_raw());
    ASSERT_TRUE(raw);
    ASSERT_EQ(*raw, id);
  }
}

TEST(SpotifyIdTest, RawFormIsSixteenBigEndianBytes) {
  std::array<std::uint8_t, 16> one{};
  // Byte 15 is the least significant, so this array is the value 1 and formats as twenty-one zeros
  // and a "1".
  one[15] = 1;
  auto id = SpotifyId::from_raw(one);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_base62(), std::string(21, '0') + "1");
  const std::array<std::uint8_t, 16> ordered = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The first eight bytes become the high half and the last eight the low half, most significant
  // byte first.
  EXPECT_EQ(*SpotifyId::from_raw(ordered), SpotifyId(0x0102030405060708, 0x090a0b0c0d0e0f10));
  // Only exactly 16 bytes parse; 0, 15 and 17 bytes all fail with the id error text.
  for (std::size_t size : {0, 15, 17}) {
    const std::string bytes(size, '\x01');
    auto failed = SpotifyId::from_raw(std::string_view(bytes));
    ASSERT_FALSE(failed) << size;
    EXPECT_EQ(failed.error().error().text(), "ID cannot be parsed");
  }
}

TEST(FileIdTest, RawBytesAndBase16) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Per the cases, input shorter than 20 bytes is padded with zero bytes, and 21 bytes give all
  // zeros rather than being cut to 20. Hex digits are lower case.
  const Case cases[] = {
      {"", std::string(40, '0')},
      {std::string(21, '\x11'), std::string(40, '0')},
      {std::string(19, '\x01'), [] { std::string t; for (int i = 0; i < 19; ++i) t += "01"; return t + "00"; }()},
      {std::string(20, '\xab'), [] { std::string t; for (int i = 0; i < 20; ++i) t += "ab"; return t; }()},
      {std::string("\x00\x0f\xf0\xff\x12", 5), "000ff0ff12" + std::string(30, '0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FileId::from_raw(std::string_view(c.bytes)).to_base16(), c.text);
  }
  // The diagnostic wraps the 40-digit hex text in double quotes inside FileId(...).
  EXPECT_EQ(FileId::from_raw(std::string_view("\xab")).diagnostic(),
            "FileId(\"ab" + std::string(38, '0') + "\")");
}

}  // namespace
}  // namespace qs
