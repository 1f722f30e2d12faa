/*
 * Checks the text of every OAuthError kind against its pattern, including a payload that holds
 * braces. It also checks that oauth_error wraps the cause in an Error of the row's kind, with the
 * expected diagnostic, and that oauth_error_kind reads the kind back out of the Error.
 */
#include "session/oauth/oauth_error.h"

#include <gtest/gtest.h>

namespace qs::oauth {
namespace {

using Kind = OAuthError::Kind;

struct TextCase {
  OAuthError error;
  std::string text;
};

// One case per Kind, each with the payload count its pattern takes.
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

// The Error a failure travels in: the cause keeps the text, the kind sorts
// it, and the diagnostic names the variant with its payload.
TEST(OAuthError, CarriedAsTheErrorsCause) {
  struct CarriedCase {
    Kind variant;
    std::string first, second;
    ErrorKind kind;
    std::string text, diagnostic;
  };
  // In the second case, the payload's quotes stay raw in the text but are escaped in the
  // diagnostic. A kind whose pattern has no place gives a diagnostic with no parentheses.
  const CarriedCase cases[] = {
      {Kind::kCodeNotFound, "http://localhost/login", "", ErrorKind::kInvalidArgument,
       "Auth code param not found in URI http://localhost/login", R"(CodeNotFound("http://localhost/login"))"},
      {Kind::kListenerBindFailed, "127.0.0.1:5588", R"(in "use")", ErrorKind::kUnavailable,
       R"(Failed to bind server to 127.0.0.1:5588 (in "use"))", R"(ListenerBindFailed("127.0.0.1:5588", "in \"use\""))"},
      {Kind::kReceiveFailed, "", "", ErrorKind::kCancelled, "Failed to receive code", "ReceiveFailed"},
  };
  for (const CarriedCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Error error = oauth_error(c.variant, c.first, c.second);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.error().text(), c.text);
    EXPECT_EQ(error.error().diagnostic(), c.diagnostic);
    // The kind read back from the Error must be the variant it was built with.
    EXPECT_EQ(oauth_error_kind(error), c.variant);
  }
  // An Error made from a plain message has no OAuthError cause, so no kind is found.
  EXPECT_EQ(oauth_error_kind(Error(ErrorKind::kUnknown, "other")), std::nullopt);
}

}  // namespace
}  // namespace qs::oauth
