#include "session/tokens/hash_cash.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qs {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

struct SolveCase {
  std::string context;
  std::string prefix_hex;
  std::int32_t length;
  std::string suffix_hex;  // worked out independently of this code
};

// Bytes 12..19 of SHA-1("") are 95601890AFD80709; SHA-1("ctx") gives E23BA54C20B0907C.
const SolveCase kSolveCases[] = {
    {"", "", 0, "95601890AFD807090000000000000000"},
    {"", "", 8, "95601890AFD807710000000000000068"},   // counter 104
    {"", "", 11, "95601890AFD807710000000000000068"},  // the same digest ends in 11 zero bits
    {"", "", 12, "95601890AFD80A55000000000000034C"},  // counter 844
    {"ctx", "00ff00ff", 20, "E23BA54C20B0DA3E00000000000049C2"},
};

TEST(HashCash, FindsTheFirstQualifyingCounter) {
  for (const auto& c : kSolveCases) {
    SCOPED_TRACE(c.context + " " + c.prefix_hex + " " + std::to_string(c.length));
    const Bytes context(c.context.begin(), c.context.end());
    const Bytes prefix = from_hex(c.prefix_hex);
    std::array<std::uint8_t, 16> suffix{};
    auto took = solve_hash_cash(context, prefix, c.length, suffix);
    ASSERT_TRUE(took.has_value()) << took.error().text();
    EXPECT_GE(took->count(), 0);
    EXPECT_EQ(Bytes(suffix.begin(), suffix.end()), from_hex(c.suffix_hex));
  }
}

TEST(HashCash, UnreachableLengthsRunOutOfTimeAndLeaveTheBufferAlone) {
  for (const std::int32_t length : {-1, 65}) {
    SCOPED_TRACE(length);
    std::array<std::uint8_t, 16> suffix;
    suffix.fill(0xAB);
    auto result = solve_hash_cash({}, {}, length, suffix, std::chrono::milliseconds(100));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::kDeadlineExceeded);
    EXPECT_EQ(result.error().error().text(), "5 seconds expired");
    for (const std::uint8_t byte : suffix) EXPECT_EQ(byte, 0xAB);
  }
}

TEST(HashCash, CandidateWrapsAroundTheTarget) {
  std::array<std::uint8_t, 16> candidate{};
  hash_cash_candidate(0xFFFFFFFFFFFFFFFEull, 3, candidate);
  EXPECT_EQ(Bytes(candidate.begin(), candidate.end()), from_hex("00000000000000010000000000000003"));
}

}  // namespace
}  // namespace qs
