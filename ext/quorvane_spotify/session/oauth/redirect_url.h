// Reading the URLs of a sign-in with libcurl's URL parser: the redirect URI
// (where to listen) and the URL the browser was sent back to (its code).
//
// Threading: pure functions; `redirect_listen_address` may resolve a host name.
#pragma once

#include <cstddef>

#include <asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "session/oauth/oauth_error.h"

namespace qs::oauth {

// The parser's error text when `uri` does not parse as a URL, else nothing.
std::optional<std::string> url_parse_problem(std::string_view uri);

// Where the listener binds: for an "http" redirect URI with an explicit port,
// the last address its host and port resolve to. Nothing (read standard input
// instead) for any other scheme, no port, or a host that does not resolve.
std::optional<asio::ip::tcp::endpoint> redirect_listen_address(std::string_view redirect_uri);

// "127.0.0.1:5588" or "[::1]:5588".
std::string socket_address_text(const asio::ip::tcp::endpoint& endpoint);

struct RedirectParameters {
  std::string code;
  std::optional<std::string> state;
};

// The first query field named exactly "code" and the first named "state",
// form-decoded. BadRedirectUri when `url` does not parse, CodeNotFound when
// it has no code.
Result<RedirectParameters> extract_code(std::string_view url);

}  // namespace qs::oauth
