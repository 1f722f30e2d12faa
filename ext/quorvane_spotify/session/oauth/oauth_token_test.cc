#include "session/oauth/oauth_token.h"

#include <gtest/gtest.h>

namespace qs::oauth {
namespace {

using std::chrono::seconds;

const std::vector<std::string> kRequested = {"streaming", "user-library-read"};

struct TokenCase {
  std::string body;
  std::string access_token, refresh_token;
  seconds expires_in;
  std::string token_type;
  std::vector<std::string> scopes;
};

TEST(OAuthToken, FieldsAndTheirDefaults) {
  const TokenCase cases[] = {
      {R"({"access_token":"at","token_type":"Bearer","expires_in":120,"refresh_token":"rt","scope":"a  b"})",
       "at", "rt", seconds(120), "Bearer", {"a", "b"}},
      {R"({"access_token":"at","token_type":"bearer"})", "at", "", seconds(3600), "Bearer", kRequested},
      {R"({"access_token":"at","token_type":"mac","expires_in":null})", "at", "", seconds(3600), "Mac", kRequested},
      {R"({"access_token":"at","token_type":"foo","scope":""})", "at", "", seconds(3600),
       R"(Extension("foo"))", {}},
  };
  const auto received = std::chrono::steady_clock::now();
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.body);
    auto token = token_from_response(c.body, received, kRequested);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->access_token, c.access_token);
    EXPECT_EQ(token->refresh_token, c.refresh_token);
    EXPECT_EQ(token->expires_at, received + c.expires_in);
    EXPECT_EQ(token->token_type.name(), c.token_type);
    EXPECT_EQ(token->scopes, c.scopes);
  }
}

TEST(OAuthToken, RefusesWhatIsNoTokenAnswer) {
  for (const std::string body : {"", "[]", R"({"token_type":"Bearer"})", R"({"access_token":"at"})",
                                 R"({"access_token":"at","token_type":"Bearer","expires_in":-5})",
                                 R"({"access_token":"at","token_type":"Bearer","expires_in":"60"})"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(token_from_response(body, std::chrono::steady_clock::now(), kRequested));
  }
}

TEST(OAuthToken, DiagnosticHidesTheTokens) {
  auto token = token_from_response(R"({"access_token":"secret-a","token_type":"Bearer","refresh_token":"secret-r"})",
                                   std::chrono::steady_clock::now(), kRequested);
  ASSERT_TRUE(token);
  const std::string diagnostic = token_diagnostic(*token);
  EXPECT_EQ(diagnostic.find("secret"), std::string::npos) << diagnostic;
  EXPECT_NE(diagnostic.find("[redacted]"), std::string::npos);
}

}  // namespace
}  // namespace qs::oauth
