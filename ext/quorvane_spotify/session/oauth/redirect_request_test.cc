/*
 * Table-checks code_from_request_line: which target a line yields, how the code and state fields
 * are chosen and decoded, and the error text each kind of failure carries. It also checks the
 * error for an unparsable URL and which redirect URIs give an address to listen on.
 */
#include "session/oauth/redirect_request.h"

#include <gtest/gtest.h>

namespace qs::oauth {
namespace {

struct LineCase {
  std::string line;
  std::string code;                  // when it has one
  // nullopt when the line has no state field.
  std::optional<std::string> state;  // with the code
  std::string error;                 // else the error's text
};

TEST(RedirectRequest, CodeOfTheRequestLine) {
  // "a+b%2F" decodes to "a b/". In "codex=1&code=2&code=3", "codex" does not match and the first
  // "code" wins, giving "2". "#code=2" lies in the fragment, not the query, so no code is found.
  // Tabs and leading blanks split tokens as spaces do.
  const LineCase cases[] = {
      {"GET /login?code=abc&state=xyz HTTP/1.1\r\n", "abc", "xyz", ""},
      {"GET /login?state=xyz&code=a+b%2F HTTP/1.1\r\n", "a b/", "xyz", ""},
      // The first field named exactly "code"; a fragment is not the query.
      {"GET /login?codex=1&code=2&code=3 HTTP/1.1\r\n", "2", std::nullopt, ""},
      {"GET /login?x=1#code=2 HTTP/1.1\r\n", "", std::nullopt,
       "Auth code param not found in URI http://localhost/login?x=1#code=2"},
      {"  GET\t/login?code=c   HTTP/1.1", "c", std::nullopt, ""},
      // The engine's cancel request.
      {"GET /login?error=cancelled HTTP/1.0\r\n", "", std::nullopt,
       "Auth code param not found in URI http://localhost/login?error=cancelled"},
      {"GET /login?error=access_denied HTTP/1.1\r\n", "", std::nullopt,
       "Auth code param not found in URI http://localhost/login?error=access_denied"},
      {"GET", "", std::nullopt, "Failed to parse redirect URI from HTTP request"},
      {"GET   \r\n", "", std::nullopt, "Failed to parse redirect URI from HTTP request"},
      {"", "", std::nullopt, "Failed to parse redirect URI from HTTP request"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    auto result = code_from_request_line(c.line);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().error().text();
      EXPECT_EQ(result->code, c.code);
      EXPECT_EQ(result->state, c.state);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().error().text(), c.error);
    }
  }
}

TEST(RedirectRequest, UnparsableUrlNamesTheParsersError) {
  // The error text puts the URL between "URI" and the parser's reason, so an empty URL leaves two
  // blanks there.
  auto result = extract_code("");
  ASSERT_FALSE(result);
  EXPECT_EQ(oauth_error_kind(result.error()), OAuthError::Kind::kBadRedirectUri);
  EXPECT_TRUE(result.error().error().text().starts_with("Unable to parse redirect URI  (")) << result.error().error().text();
}

TEST(RedirectRequest, ListenAddressOnlyForHttpWithAPort) {
  struct AddressCase {
    std::string uri;
    std::string address;  // "" for standard input
  };
  // An address comes only from an http URI with an explicit port; an upper-case scheme is
  // accepted. An IPv6 host is shown bracketed, and text that fails to parse gives none.
  const AddressCase cases[] = {
      {"http://127.0.0.1:5588/login", "127.0.0.1:5588"},
      {"http://[::1]:5588/login", "[::1]:5588"},
      {"http://127.0.0.1/login", ""},
      {"https://127.0.0.1:5588/login", ""},
      {"HTTP://127.0.0.1:5588/login", "127.0.0.1:5588"},
      {"not a url", ""},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto address = redirect_listen_address(c.uri);
    EXPECT_EQ(address ? socket_address_text(*address) : "", c.address);
  }
}

}  // namespace
}  // namespace qs::oauth
