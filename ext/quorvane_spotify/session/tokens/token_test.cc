/*
 * Checks the token's expiry margin against a table of lifetimes and check times, and that the
 * debug form hides the token while still formatting every other field.
 */
#include "session/tokens/token.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct ExpiryCase {
  nanoseconds expires_in;
  nanoseconds checked_after;  // past the timestamp
  bool expired;
};

// The cases sit on both sides of each boundary. With 3600 s the token lives 3590 s, so 3590 s is
// still valid and 1 ns more expires it. 10500 ms leaves 500 ms. Lifetimes under 10 whole seconds
// expire 1 ns after the timestamp.
const ExpiryCase kExpiryCases[] = {
    {seconds(3600), seconds(0), false},
    {seconds(3600), seconds(3590), false},
    {seconds(3600), seconds(3590) + nanoseconds(1), true},
    {seconds(9), seconds(0), false},
    {seconds(9), nanoseconds(1), true},
    {seconds(0), seconds(0), false},
    {seconds(0), nanoseconds(1), true},
    {milliseconds(9999), nanoseconds(1), true},  // under 10 whole seconds: no margin
    {milliseconds(10500), milliseconds(500), false},
    {milliseconds(10500), milliseconds(500) + nanoseconds(1), true},
};

TEST(Token, ExpiresTenSecondsBeforeItsLifetimeEnds) {
  // A fixed instant keeps every case independent of the real clock.
  const std::chrono::system_clock::time_point obtained{seconds(1'700'000'000)};
  for (const auto& c : kExpiryCases) {
    SCOPED_TRACE(testing::Message() << c.expires_in.count() << " ns checked after " << c.checked_after.count());
    Token token{"t", c.expires_in, "Bearer", {}, obtained};
    EXPECT_EQ(token.is_expired(obtained + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                              c.checked_after)),
              c.expired);
  }
}

TEST(Token, DebugFormHidesTheToken) {
  Token token{"secret-bearer", seconds(3600), "Bearer", {"a", "b"}, {}};
  const std::string text = debug_string(token);
  // No part of the 13-byte token may appear. The default timestamp prints as 0.000000000s.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text,
            "Token { access_token: <redacted, 13 bytes>, expires_in: 3600.000000000s, token_type: \"Bearer\", "
            "scopes: [\"a\", \"b\"], timestamp: 0.000000000s }");
}

}  // namespace
}  // namespace qs
