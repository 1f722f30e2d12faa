/*
 * Signs in through the browser with PKCE. The builder gathers settings, and build checks that the
 * accounts endpoint URLs and the redirect URI parse. get_access_token makes a fresh verifier,
 * challenge and state, then builds the authorize URL. It then gets the code, from a local redirect
 * listener if the redirect URI gives a listen address, or else from a redirect URL typed on the
 * console. The URL is optionally opened in a browser on a separate thread. The listener is then
 * freed and the code exchanged for a token. The stop token is checked between these steps and can
 * also stop a waiting listener.
 */
#include "session/oauth/oauth_client.h"

#include <functional>
#include <iostream>
#include <thread>

#include "base/logging.h"
#include "session/oauth/log_targets.h"
#include "session/oauth/pkce.h"
#include "session/oauth/redirect_listener.h"
#include "session/oauth/redirect_url.h"

namespace qs::oauth {
namespace {

// An all-whitespace line gives empty text; otherwise the text between the first and last non-space
// character is kept, so "  x\n" becomes "x".
std::string trim(const std::string& text) {
  constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// The launcher's thread is joined when the sign-in ends, however it ends.
class LaunchThread {
 public:
  LaunchThread() = default;
  LaunchThread(const LaunchThread&) = delete;
  LaunchThread& operator=(const LaunchThread&) = delete;
  // Joining here means get_access_token does not return while the launcher is still running, on
  // any return path.
  ~LaunchThread() {
    if (thread_.joinable()) thread_.join();
  }
  // Call at most once per instance: assigning over a joinable std::thread terminates the program.
  // The launcher and URL are copied into the thread.
  void start(const UrlLauncher& launcher, std::string url) {
    thread_ = std::thread([launcher, url = std::move(url)] { launcher(url); });
  }

 private:
  std::thread thread_;
};

}  // namespace

OAuthClientBuilder::OAuthClientBuilder(std::string client_id, std::string redirect_uri,
                                       std::vector<std::string> scopes) {
  settings_.client_id = std::move(client_id);
  settings_.redirect_uri = std::move(redirect_uri);
  settings_.scopes = std::move(scopes);
}

// The setters are callable only on an rvalue builder, so they chain on a temporary and each hands
// the builder on by move.
OAuthClientBuilder&& OAuthClientBuilder::open_in_browser() && {
  settings_.open_in_browser = true;
  return std::move(*this);
}

OAuthClientBuilder&& OAuthClientBuilder::with_custom_message(std::string page) && {
  settings_.page = std::move(page);
  return std::move(*this);
}

OAuthClientBuilder&& OAuthClientBuilder::with_accounts_base_url(std::string base_url) && {
  settings_.accounts_base_url = std::move(base_url);
  return std::move(*this);
}

OAuthClientBuilder&& OAuthClientBuilder::with_url_launcher(UrlLauncher launcher) && {
  settings_.url_launcher = std::move(launcher);
  return std::move(*this);
}

OAuthClientBuilder&& OAuthClientBuilder::with_console(std::istream& input, std::ostream& output) && {
  // Only pointers are kept, so both streams must outlive the client.
  settings_.input = &input;
  settings_.output = &output;
  return std::move(*this);
}

OAuthClientBuilder&& OAuthClientBuilder::with_exchange_options(ExchangeOptions options) && {
  settings_.exchange = std::move(options);
  return std::move(*this);
}

OAuthClientBuilder&& OAuthClientBuilder::with_stop_token(std::stop_token stop) && {
  settings_.stop = std::move(stop);
  return std::move(*this);
}

Result<OAuthClient> OAuthClientBuilder::build() && {
  std::string accounts;
  if (settings_.accounts_base_url) {
    accounts = *settings_.accounts_base_url;
  } else {
    Result<std::string> built_in = ServiceEndpoints::built_in().base_url(ServiceHost::kAccounts);
    if (!built_in) return fail(oauth_error(OAuthError::Kind::kInvalidEndpointUri));
    accounts = std::move(*built_in);
  }
  // Both endpoint URLs derived from the base must parse, whether the base came from settings or
  // from the built-in endpoints.
  if (url_parse_problem(accounts + "/authorize") || url_parse_problem(accounts + "/api/token")) {
    return fail(oauth_error(OAuthError::Kind::kInvalidEndpointUri));
  }
  if (std::optional<std::string> problem = url_parse_problem(settings_.redirect_uri)) {
    // The error carries the redirect URI and the parser's problem text.
    return fail(oauth_error(OAuthError::Kind::kInvalidRedirectUri, settings_.redirect_uri, *problem));
  }
  return OAuthClient(std::move(settings_), std::move(accounts));
}

Result<OAuthToken> OAuthClient::get_access_token() const {
  std::ostream& output = settings_.output != nullptr ? *settings_.output : std::cout;
  // Each call makes a new PKCE pair and state, so the URLs of two calls differ.
  const PkcePair pkce = make_pkce_pair();
  const std::string state = make_state();
  const std::string url = authorize_url(accounts_base_url_, settings_.client_id, state, pkce.challenge,
                                        settings_.redirect_uri, settings_.scopes);

  // A stop at any step is reported as ReceiveFailed.
  const auto stopped = [] { return fail(oauth_error(OAuthError::Kind::kReceiveFailed)); };
  if (settings_.stop.stop_requested()) return stopped();

  // Bound before the browser opens: a taken port fails here, before anyone
  // is sent to it.
  std::optional<RedirectListener> listener;
  if (const auto address = redirect_listen_address(settings_.redirect_uri)) {
    // A bind failure, such as a port already in use, is returned as is.
    listener.emplace(QS_TRY(RedirectListener::bind(*address)));
  }
  // Declared after the listener, so gone (and no longer running) before it is.
  std::optional<std::stop_callback<std::function<void()>>> stopping;
  // If a stop was already requested when the callback is registered, std::stop_callback runs it at
  // once; the check on the next line then returns.
  if (listener) stopping.emplace(settings_.stop, std::function<void()>([&listener] { listener->stop(); }));
  if (settings_.stop.stop_requested()) return stopped();  // no browser for a sign-in already ended

  // Declared after the listener and the callback, so it is destroyed first: on any return the
  // launcher thread is joined before the listener closes.
  LaunchThread launch;
  if (settings_.open_in_browser) launch.start(settings_.url_launcher, url);
  // The URL is printed even when a browser is opened, so it can be followed by hand.
  output << "Browse to: " << url << std::endl;

  Result<std::string> code = [&]() -> Result<std::string> {
    // The listener is given the page to show and the expected state.
    if (listener) return listener->receive(settings_.page, state);
    std::istream& input = settings_.input != nullptr ? *settings_.input : std::cin;
    output << "Provide redirect URL" << std::endl;
    std::string line;
    // End of input or a read failure fails with StdinReadFailed instead of waiting.
    if (!std::getline(input, line)) return fail(oauth_error(OAuthError::Kind::kStdinReadFailed));
    // Trimmed so that spaces or a carriage return around a pasted URL do not break code
    // extraction.
    return QS_TRY(extract_code(trim(line))).code;
  }();
  if (!code) return fail(std::move(code).error());
  // The callback is removed before the listener, so a late stop cannot reach a destroyed listener.
  stopping.reset();
  listener.reset();  // the port is free again before the exchange
  // A stop requested while waiting for the code is still honoured before the network exchange
  // starts.
  if (settings_.stop.stop_requested()) return stopped();

  QS_LOG_TRACE(kOAuthLogTarget, "Exchange AuthorizationCode([redacted]) for access token");
  // The token URL is the same one whose form build checked.
  TokenRequest request{.token_url = accounts_base_url_ + "/api/token",
                       .code = std::move(*code),
                       .verifier = pkce.verifier,
                       .redirect_uri = settings_.redirect_uri,
                       .client_id = settings_.client_id,
                       .requested_scopes = settings_.scopes};
  // The stop token is passed on, so the exchange can be stopped too.
  auto token = exchange_code(request, settings_.exchange, settings_.stop);
  if (token) QS_LOG_TRACE(kOAuthLogTarget, "Obtained new access token: {}", token_diagnostic(*token));
  return token;
}

}  // namespace qs::oauth
