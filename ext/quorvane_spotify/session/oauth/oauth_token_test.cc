/*
 * Checks token_from_response against table-driven cases. It covers which fields are copied, the
 * defaults when expires_in or scope is absent or null, and the refusal text for bodies that are no
 * token answer. It also checks that token_diagnostic shows neither token's text. All success cases
 * share one receive time, so expires_at can be compared exactly.
 */
#include "session/oauth/oauth_token.h"

#include <gtest/gtest.h>

namespace qs::oauth {
namespace {

using std::chrono::seconds;

// The scopes passed as requested; the cases with no scope field expect exactly these back.
const std::vector<std::string> kRequested = {"streaming", "user-library-read"};

struct TokenCase {
  std::string body;
  std::string access_token, refresh_token;
  seconds expires_in;
  std::string token_type;
  std::vector<std::string> scopes;
};

TEST(OAuthToken, FieldsAndTheirDefaults) {
  // "a  b" with two blanks gives {"a","b"}, so a run of blanks yields no empty scope. A null
  // expires_in counts as missing and gives 3600 s. An empty scope field gives no scopes at all:
  // only a missing field falls back to the requested list.
  const TokenCase cases[] = {
      {R"({"access_token":"at","token_type":"Bearer","expires_in":120,"refresh_token":"rt","scope":"a  b"})",
       "at", "rt", seconds(120), "Bearer", {"a", "b"}},
      {R"({"access_token":"at","token_type":"bearer"})", "at", "", seconds(3600), "Bearer", kRequested},
      {R"({"access_token":"at","token_type":"mac","expires_in":null})", "at", "", seconds(3600), "Mac", kRequested},
      {R"({"access_token":"at","token_type":"foo","scope":""})", "at", "", seconds(3600),
       R"(Extension("foo"))", {}},
  };
  // One time point for every case makes expires_at an exact sum, received + expires_in, with no
  // clock drift between parse and check.
  const auto received = std::chrono::steady_clock::now();
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.body);
    auto token = token_from_response(c.body, received, kRequested);
    ASSERT_TRUE(token) << token.error().text();
    EXPECT_EQ(token->access_token, c.access_token);
    EXPECT_EQ(token->refresh_token, c.refresh_token);
    EXPECT_EQ(token->expires_at, received + c.expires_in);
    EXPECT_EQ(token->token_type.name(), c.token_type);
    EXPECT_EQ(token->scopes, c.scopes);
  }
}

struct RefusalCase {
  std::string body;
  std::string text;
};

TEST(OAuthToken, RefusesWhatIsNoTokenAnswer) {
  // A negative expires_in and the string "60" are both refused, not clamped or converted.
  const RefusalCase cases[] = {
      {"", "the answer is no JSON object"},
      {"[]", "the answer is no JSON object"},
      {R"({"token_type":"Bearer"})", "the answer has no access_token text"},
      {R"({"access_token":"at"})", "the answer has no token_type text"},
      {R"({"access_token":"at","token_type":"Bearer","expires_in":-5})",
       "the answer's expires_in is no number of seconds"},
      {R"({"access_token":"at","token_type":"Bearer","expires_in":"60"})",
       "the answer's expires_in is no number of seconds"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.body);
    auto token = token_from_response(c.body, std::chrono::steady_clock::now(), kRequested);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().error().text(), c.text);
  }
}

TEST(OAuthToken, DiagnosticHidesTheTokens) {
  auto token = token_from_response(R"({"access_token":"secret-a","token_type":"Bearer","refresh_token":"secret-r"})",
                                   std::chrono::steady_clock::now(), kRequested);
  ASSERT_TRUE(token);
  const std::string diagnostic = token_diagnostic(*token);
  // Both token values begin with "secret", so one search covers the access and the refresh token.
  EXPECT_EQ(diagnostic.find("secret"), std::string::npos) << diagnostic;
  EXPECT_NE(diagnostic.find("[redacted]"), std::string::npos);
}

}  // namespace
}  // namespace qs::oauth
