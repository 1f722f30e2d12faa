/*
 * Pins the login5 message helpers against hand-encoded bytes. It checks the first request's exact
 * serialization, the parsing of a known answer and of a body that fails, and error names at both
 * ends of the table and outside it.
 */
#include "session/tokens/login5_messages.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

// Writes two lowercase digits per byte, high half first; a byte 0xa2 gives "a2".
std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// Any change to field order, field numbers or which empty values are written breaks this exact
// comparison.
TEST(Login5Messages, FirstRequestMatchesHandEncodedBytes) {
  const std::string bytes = first_login_request("d41c9e2f6b03a8157e9d2c4f0a6b3e18",
                                                "00000000-0000-4000-8000-000000000000", "alice", {1, 2, 3})
                                .SerializeAsString();
  // client_info (1), then the stored credential in field 100: tag a2 06.
  EXPECT_EQ(hex_of(bytes), "0a480a20" + hex_of("d41c9e2f6b03a8157e9d2c4f0a6b3e18") + "1224" +
                               hex_of("00000000-0000-4000-8000-000000000000") + "a2060c0a05616c6963651203010203");
  EXPECT_EQ(bytes.size(), 89u);
}

TEST(Login5Messages, ReadsAnswersAndNamesErrors) {
  // ok { access_token "tk" expires_in 60 }, field 4 packed (22 02 01 02) and unpacked (20 03).
  const std::string answer("\x0a\x06\x12\x02tk\x20\x3c\x22\x02\x01\x02\x20\x03\x2a\x01\x63", 17);
  auto parsed = parse_login_response(std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->ok().access_token(), "tk");
  EXPECT_EQ(parsed->ok().expires_in_seconds(), 60);
  EXPECT_EQ(parsed->login_context(), "c");

  // A body that fails to parse must come back as an error of kind FailedPrecondition.
  const std::uint8_t broken[] = {0x0a, 0x05, 0x12};
  auto failed = parse_login_response(broken);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::kFailedPrecondition);

  EXPECT_EQ(login_error_name(1), "INVALID_CREDENTIALS");
  EXPECT_EQ(login_error_name(8), "TRY_AGAIN_LATER");
  EXPECT_EQ(login_error_name(42), "UNKNOWN_ERROR");
  EXPECT_EQ(login_error_name(-1), "UNKNOWN_ERROR");
}

}  // namespace
}  // namespace qs
