#include "session/oauth/oauth_error.h"

#include <gtest/gtest.h>

namespace qs::oauth {
namespace {

using Kind = OAuthError::Kind;

struct TextCase {
  OAuthError error;
  std::string text;
};

TEST(OAuthError, TextsOfEveryKind) {
  const TextCase cases[] = {
      {OAuthError(Kind::kBadRedirectUri, "x y", "Bad scheme"), "Unable to parse redirect URI x y (Bad scheme)"},
      {OAuthError(Kind::kCodeNotFound, "http://localhost/login"), "Auth code param not found in URI http://localhost/login"},
      {OAuthError(Kind::kStateMismatch, "http://localhost/login?code=a&state=b"),
       "Auth state param does not match in URI http://localhost/login?code=a&state=b"},
      {OAuthError(Kind::kStdinReadFailed), "Failed to read redirect URI from stdin"},
      {OAuthError(Kind::kListenerBindFailed, "[::1]:5588", "Address already in use (os error 98)"),
       "Failed to bind server to [::1]:5588 (Address already in use (os error 98))"},
      {OAuthError(Kind::kListenerReadFailed), "Failed to read redirect URI from HTTP request"},
      {OAuthError(Kind::kListenerParseFailed), "Failed to parse redirect URI from HTTP request"},
      {OAuthError(Kind::kListenerWriteFailed), "Failed to write HTTP response"},
      {OAuthError(Kind::kInvalidEndpointUri), "Invalid Spotify OAuth URI"},
      {OAuthError(Kind::kInvalidRedirectUri, "::", "Bad scheme"), "Invalid Redirect URI :: (Bad scheme)"},
      {OAuthError(Kind::kReceiveFailed), "Failed to receive code"},
      // Braces in a payload are text, not places for values.
      {OAuthError(Kind::kExchangeFailed, "Server returned error response: {}"),
       "Failed to exchange code for access token (Server returned error response: {})"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
  }
}

}  // namespace
}  // namespace qs::oauth
