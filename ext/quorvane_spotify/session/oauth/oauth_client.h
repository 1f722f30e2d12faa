// Browser sign-in with the authorization-code flow and PKCE.
//
//   auto client = OAuthClientBuilder(client_id, "http://127.0.0.1:5588/login", {"streaming"})
//                     .open_in_browser()
//                     .with_custom_message(page)
//                     .build();
//   if (!client) return client.error().error().text();
//   Result<OAuthToken> token = client->get_access_token();
//
// `get_access_token` makes a new verifier and state, binds the redirect
// listener (an "http" redirect URI with an explicit port; else the redirect
// URL is read from standard input), opens the authorize URL in the browser
// when asked, prints "Browse to: <url>", takes the code of the first request
// (its state must be the one sent), answers it with the page and exchanges
// the code at the accounts host's "/api/token", retrying for 180 s while that
// host cannot be reached. Errors: an OAuthError cause (oauth_error.h).
//
// Threading: `get_access_token` blocks the calling thread, without a time
// limit, until a redirect arrives or its stop token is stopped (from any
// thread: the wait ends with ReceiveFailed, the port is let go, and nothing
// is bound or exchanged after); every thread it starts ends before it
// returns. A client may run several sign-ins one after another.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/service_endpoints.h"
#include "session/http/http_client.h"
#include "session/oauth/oauth_error.h"
#include "session/oauth/oauth_token.h"
#include "session/oauth/token_exchange.h"
#include "session/oauth/url_launcher.h"

namespace qs::oauth {

inline constexpr std::string_view kDefaultPage = "Go back to your terminal :)";

struct OAuthClientSettings {
  std::string client_id;
  std::string redirect_uri;
  std::vector<std::string> scopes;
  bool open_in_browser = false;
  std::string page{kDefaultPage};
  // Base URL of the accounts host: "/authorize" and "/api/token" below it.
  std::optional<std::string> accounts_base_url;
  // For tests: the browser, the console and the exchange's client and windows.
  UrlLauncher url_launcher = open_url_in_browser;
  std::istream* input = nullptr;   // null: std::cin
  std::ostream* output = nullptr;  // null: std::cout
  ExchangeOptions exchange;
  // Ends the sign-in; the owner's, e.g. a cancel by the user.
  std::stop_token stop;
};

class OAuthClient {
 public:
  Result<OAuthToken> get_access_token() const;

 private:
  friend class OAuthClientBuilder;
  explicit OAuthClient(OAuthClientSettings settings, std::string accounts_base_url)
      : settings_(std::move(settings)), accounts_base_url_(std::move(accounts_base_url)) {}

  OAuthClientSettings settings_;
  std::string accounts_base_url_;
};

class OAuthClientBuilder {
 public:
  OAuthClientBuilder(std::string client_id, std::string redirect_uri, std::vector<std::string> scopes);

  OAuthClientBuilder&& open_in_browser() &&;
  OAuthClientBuilder&& with_custom_message(std::string page) &&;
  // For tests: the accounts host (by default the build's), the launcher, the
  // console streams, the exchange's HTTP options and retry timing.
  OAuthClientBuilder&& with_accounts_base_url(std::string base_url) &&;
  OAuthClientBuilder&& with_url_launcher(UrlLauncher launcher) &&;
  OAuthClientBuilder&& with_console(std::istream& input, std::ostream& output) &&;
  OAuthClientBuilder&& with_exchange_options(ExchangeOptions options) &&;
  OAuthClientBuilder&& with_stop_token(std::stop_token stop) &&;

  // InvalidEndpointUri when the accounts host is unset or its URLs do not
  // parse; InvalidRedirectUri when the redirect URI does not parse.
  Result<OAuthClient> build() &&;

 private:
  OAuthClientSettings settings_;
};

}  // namespace qs::oauth
