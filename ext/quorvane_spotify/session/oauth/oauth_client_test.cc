/*
 * Tests the whole sign-in of OAuthClient against fakes. A FakeService plays the accounts host, and
 * a FakeBrowser launcher plays the user. When get_access_token calls the launcher, the FakeBrowser
 * checks the authorize URL and has FakeAccounts issue a code for the URL's challenge. It then
 * sends the redirect GET to the client's loopback listener. The client then posts the code and its
 * verifier to the fake's "/api/token" route, which grants the token only if the verifier's
 * challenge matches. The code and challenge are shared between issue and the route handler, so
 * they sit under a mutex. LateRelay and the stop-source cases cover retrying and cancelling.
 */
#include "session/oauth/oauth_client.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <future>
#include <sstream>
#include <stop_token>
#include <thread>

#include "common/mutex.h"
#include "base/url_encoding.h"
#include "session/oauth/pkce.h"
#include "reserved_port.h"
#include "testkit/fake_service.h"
#include "testkit/log_capture.h"
#include "testkit/loopback_browser.h"

namespace qs::oauth {
namespace {

using testkit::FakeService;
using std::chrono::milliseconds;

// Sent space-joined in the authorize URL's scope parameter, as checked in the launcher.
const std::vector<std::string> kScopes = {"streaming", "user-library-read"};
// Expected both in the authorize query and in the token request's form.
constexpr std::string_view kClientId = "d41c9e2f6b03a8157e9d2c4f0a6b3e18";

// Returns the first value for `name`, or "<absent>" when the name is missing, so a missing field
// never equals any value these tests expect.
std::string field(const FormPairs& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return "<absent>";
}

// The accounts host: "/api/token" trades the code the browser was given for
// a token when the verifier matches the challenge the browser saw.
class FakeAccounts {
 public:
  // The route's lambda captures `this`, so the handler reads the code and challenge that the
  // latest issue call stored.
  explicit FakeAccounts(FakeService& service, std::string redirect_uri, std::string answer)
      : redirect_uri_(std::move(redirect_uri)), answer_(std::move(answer)) {
    service.route("POST", "/api/token", [this](const testkit::RecordedRequest& request) {
      const FormPairs form = form_decode(request.body);
      quorvane::MutexLock lock(mutex_);
      // Every check must hold: the grant type, the issued code, the listener's redirect URI, the
      // client id, the form content type, and the S256 challenge of the sent verifier. Any miss
      // gives the 400 invalid_grant answer that the client reports inside ExchangeFailed.
      const bool matches = field(form, "grant_type") == "authorization_code" && field(form, "code") == code_ &&
                           field(form, "redirect_uri") == redirect_uri_ && field(form, "client_id") == kClientId &&
                           pkce_challenge(field(form, "code_verifier")) == challenge_ &&
                           request.header("content-type") == "application/x-www-form-urlencoded";
      if (!matches) {
        return FakeService::json_response(
            R"({"error":"invalid_grant","error_description":"code verifier does not match"})", 400);
      }
      return FakeService::json_response(answer_);
    });
  }
  // The browser calls this before it sends the redirect, so the code and challenge are in place
  // before the client can exchange the code.
  void issue(std::string code, std::string challenge) {
    quorvane::MutexLock lock(mutex_);
    code_ = std::move(code);
    challenge_ = std::move(challenge);
  }

 private:
  const std::string redirect_uri_;
  const std::string answer_;
  quorvane::Mutex mutex_;
  std::string code_ QUORVANE_GUARDED_BY(mutex_);
  std::string challenge_ QUORVANE_GUARDED_BY(mutex_);
};

// The user's browser: checks the authorize URL, has the accounts host issue
// a code for its challenge and follows the redirect with code and state.
struct FakeBrowser {
  // Must be set before the launcher runs; the fixture points it at its FakeAccounts.
  FakeAccounts* accounts = nullptr;
  // The loopback port the redirect GET is sent to; it must be the port of the client's redirect
  // URI.
  std::uint16_t redirect_port = 0;
  // When non-empty, the fake is told this challenge instead of the URL's, so the client's verifier
  // no longer matches it.
  std::string challenge_override{};  // a challenge other than the URL's
  // The URL of the last launch, left empty when the client never opened the browser.
  std::string authorize_url{};
  // The raw HTTP response the client's listener wrote back to the redirect.
  std::string answer{};

  UrlLauncher launcher() {
    return [this](const std::string& url) {
      authorize_url = url;
      // Only the query after the first '?' is decoded. Without a '?', find gives npos, and npos +
      // 1 wraps to 0, so the whole URL would be decoded.
      const FormPairs query = form_decode(url.substr(url.find('?') + 1));
      EXPECT_EQ(field(query, "response_type"), "code");
      EXPECT_EQ(field(query, "client_id"), kClientId);
      EXPECT_EQ(field(query, "code_challenge_method"), "S256");
      EXPECT_EQ(field(query, "scope"), "streaming user-library-read");
      // Always issues the code "c-1", which the redirect below carries.
      accounts->issue("c-1", challenge_override.empty() ? field(query, "code_challenge") : challenge_override);
      // Sends the redirect inside the launcher call, so the client must already be listening when
      // it opens the browser. The URL's state is echoed form-encoded, so the client's state check
      // passes.
      answer = testkit::send_to_loopback(
          redirect_port, "GET /login?code=c-1&state=" + form_encode(field(query, "state")) + " HTTP/1.1\r\n\r\n");
    };
  }
};

// expires_in 600 lets the test bound expires_at from below. The single "streaming" scope replaces
// the two requested scopes.
constexpr std::string_view kTokenAnswer =
    R"({"access_token":"at-1","token_type":"Bearer","expires_in":600,"refresh_token":"rt-1","scope":"streaming"})";

// Members initialize in declaration order: the port comes from the reservation, the redirect URI
// from the port, the fake accounts from the service and URI, and the browser from the accounts and
// port.
class SignIn : public ::testing::Test {
 protected:
  quorvane::testing::ReservedPort reserved;  // the client binds it beside the reservation
  std::uint16_t port = reserved.port();
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/login";
  FakeService service;
  FakeAccounts accounts{service, redirect_uri, std::string(kTokenAnswer)};
  FakeBrowser browser{.accounts = &accounts, .redirect_port = port};
  std::istringstream input;
  std::ostringstream output;

  // Points the launcher, the console and the exchange's HTTP at the fakes. The result is still an
  // rvalue builder, so callers can chain more options before build.
  OAuthClientBuilder builder(std::string uri, std::string accounts_url) {
    ExchangeOptions exchange;
    exchange.http = service.http_options();
    return std::move(OAuthClientBuilder(std::string(kClientId), std::move(uri), kScopes)
                         .open_in_browser()
                         .with_accounts_base_url(std::move(accounts_url))
                         .with_url_launcher(browser.launcher())
                         .with_console(input, output)
                         .with_exchange_options(std::move(exchange)));
  }
  // Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a function that
  // returns a value.
  OAuthClient client() {
    auto built = builder(redirect_uri, service.base_url()).build();
    EXPECT_TRUE(built) << built.error().error().text();
    return std::move(*built);
  }
};

// Signs in twice with one client, to show that a client can be reused and that each run makes its
// own verifier and state.
TEST_F(SignIn, BrowserRedirectEndsWithTheToken) {
  const testkit::LogCapture log;
  const OAuthClient signin = client();
  std::string earlier_url;
  for (int run = 0; run < 2; ++run) {
    const auto before = std::chrono::steady_clock::now();
    auto token = signin.get_access_token();
    ASSERT_TRUE(token) << token.error().error().text();
    EXPECT_EQ(token->access_token, "at-1");
    EXPECT_EQ(token->refresh_token, "rt-1");
    EXPECT_EQ(token->scopes, std::vector<std::string>{"streaming"});
    EXPECT_GE(token->expires_at, before + std::chrono::seconds(600));
    // 27 is the byte length of kDefaultPage, which is answered when no custom page is set.
    EXPECT_EQ(browser.answer, "HTTP/1.1 200 OK\r\ncontent-length: 27\r\n\r\nGo back to your terminal :)");
    EXPECT_TRUE(browser.authorize_url.starts_with(service.base_url() + "/authorize?response_type=code&"));
    EXPECT_NE(browser.authorize_url, earlier_url);  // a new verifier and state each run
    earlier_url = browser.authorize_url;
  }
  // Only the second run's "Browse to" line is checked, since the output stream keeps both runs.
  EXPECT_TRUE(output.str().ends_with("Browse to: " + browser.authorize_url + "\n")) << output.str();
  const std::vector<std::string> messages = log.messages("brackmoor_oauth");
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0], "OAuth server listening on 127.0.0.1:" + std::to_string(port));
  // The code, access token and refresh token must appear in none of the logged messages.
  for (const std::string& message : messages) {
    for (const std::string_view secret : {"c-1", "at-1", "rt-1"}) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
  }
}

// "Zurück zur App" has 14 characters but 15 UTF-8 bytes, because 'ü' takes two; the answer's
// content-length counts bytes.
TEST_F(SignIn, CustomPageIsAnsweredWithItsByteLength) {
  auto built = builder(redirect_uri, service.base_url()).with_custom_message("Zurück zur App").build();
  ASSERT_TRUE(built);
  const auto token = built->get_access_token();
  ASSERT_TRUE(token) << token.error().error().text();
  EXPECT_EQ(browser.answer, "HTTP/1.1 200 OK\r\ncontent-length: 15\r\n\r\nZurück zur App");
}

// The fake now compares against the challenge of some other verifier. The server's error and
// description then come back inside the ExchangeFailed text.
TEST_F(SignIn, WrongVerifierFailsWithTheServersError) {
  browser.challenge_override = pkce_challenge("some other verifier");
  auto token = client().get_access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().error().text(),
            "Failed to exchange code for access token (Server returned error response: invalid_grant: "
            "code verifier does not match)");
}

// Holding the redirect port makes the client's bind fail. The empty URL and output show that
// binding comes before the browser launch and before the "Browse to" line.
TEST_F(SignIn, TakenPortFailsBeforeTheBrowserOpens) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), port});
  auto token = client().get_access_token();
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().error().text().starts_with("Failed to bind server to 127.0.0.1:" + std::to_string(port) + " ("))
      << token.error().error().text();
  EXPECT_EQ(browser.authorize_url, "");
  EXPECT_EQ(output.str(), "");
}

TEST_F(SignIn, StopEndsTheSignInAndLetsGoOfThePort) {
  // Stopped before it began: the port is not even tried (another program has it).
  {
    asio::io_context io;
    // Port 0 lets the system pick a free port, which this acceptor then holds.
    const asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
    const std::string taken_uri = "http://127.0.0.1:" + std::to_string(taken.local_endpoint().port()) + "/login";
    std::stop_source stop;
    stop.request_stop();
    // Because the stop was requested first, the result is ReceiveFailed, not the bind error the
    // held port would otherwise cause.
    auto token = builder(taken_uri, service.base_url()).with_stop_token(stop.get_token()).build()->get_access_token();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().error().text(), "Failed to receive code");
    EXPECT_EQ(browser.authorize_url, "");
  }
  // Stopped while the browser has not come back: no answer, no exchange.
  {
    std::stop_source stop;
    // Set by the launcher once the listener is bound, so the stop lands while the client waits for
    // the redirect.
    std::promise<void> launched;
    auto built = builder(redirect_uri, service.base_url())
                     .with_url_launcher([&](const std::string&) { launched.set_value(); })
                     .with_stop_token(stop.get_token())
                     .build();
    ASSERT_TRUE(built);
    // Runs on another thread because get_access_token blocks until the stop.
    auto token = std::async(std::launch::async, [&] { return built->get_access_token(); });
    launched.get_future().wait();
    stop.request_stop();
    // Bounds the wait, so a stop that fails to end the sign-in fails the test.
    ASSERT_EQ(token.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto result = token.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error().text(), "Failed to receive code");
    // No request reached the fake, so no code was exchanged.
    EXPECT_TRUE(service.all_requests().empty());
    asio::io_context io;
    // Binding the redirect port again succeeds only if the client released it.
    EXPECT_NO_THROW(asio::ip::tcp::acceptor(io, {asio::ip::address_v4::loopback(), port}));
  }
}

// An https redirect URI, or an http one without an explicit port, gets no listener, so the client
// reads the pasted redirect URL from the input stream.
TEST_F(SignIn, RedirectsWithoutAListenerAreReadFromStandardInput) {
  struct InputCase {
    std::string redirect_uri;
    std::string typed;
    std::string error;  // "" for the token
  };
  // Blanks, tabs and CRLF around the typed URL are trimmed. A lone "\n" leaves an empty URI, so
  // the pattern "Unable to parse redirect URI {} ({})" gives two spaces before '('. A URL without
  // a code gives CodeNotFound, and empty input fails the read.
  const InputCase cases[] = {
      {"https://127.0.0.1:" + std::to_string(port) + "/login", "  http://127.0.0.1/login?code=c-1  \n", ""},
      {"http://127.0.0.1/login", "\thttp://127.0.0.1/login?code=c-1\r\n", ""},
      {"http://127.0.0.1/login", "\n", "Unable to parse redirect URI  ("},
      {"http://127.0.0.1/login", "http://127.0.0.1/login?error=access_denied\n",
       "Auth code param not found in URI http://127.0.0.1/login?error=access_denied"},
      {"http://127.0.0.1/login", "", "Failed to read redirect URI from stdin"},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.redirect_uri + " " + c.typed);
    // Clears the end-of-file and fail flags left by the previous case's read; otherwise the new
    // text could not be read.
    input.clear();
    input.str(c.typed);
    output.str("");
    // Only the code matters here, since each case's token request should carry "c-1".
    accounts.issue("c-1", "");
    auto built = std::move(OAuthClientBuilder(std::string(kClientId), c.redirect_uri, kScopes)
                               .with_accounts_base_url(service.base_url())
                               .with_console(input, output)
                               .with_exchange_options(ExchangeOptions{.http = service.http_options()}))
                     .build();
    ASSERT_TRUE(built);
    auto token = built->get_access_token();
    // The prompt line is printed whether or not the typed URL parses.
    EXPECT_TRUE(output.str().ends_with("\nProvide redirect URL\n")) << output.str();
    if (c.error.empty()) {
      // The fake's challenge is unset, so reaching the exchange is the proof.
      ASSERT_FALSE(token);
      EXPECT_NE(token.error().error().text().find("invalid_grant"), std::string::npos) << token.error().error().text();
      // The code parsed from the typed URL is the one posted to the token endpoint.
      EXPECT_EQ(field(form_decode(service.requests("POST", "/api/token").back().body), "code"), "c-1");
    } else {
      ASSERT_FALSE(token);
      EXPECT_TRUE(token.error().error().text().starts_with(c.error)) << token.error().error().text();
    }
  }
}

TEST_F(SignIn, BuildRefusesUnparsableUris) {
  // The unclosed IPv6 bracket makes the redirect URI fail to parse in build.
  auto redirect = builder("http://[::1/login", service.base_url()).build();
  ASSERT_FALSE(redirect);
  EXPECT_TRUE(redirect.error().error().text().starts_with("Invalid Redirect URI http://[::1/login (")) << redirect.error().error().text();
  auto endpoint = builder(redirect_uri, "https://[::1").build();
  ASSERT_FALSE(endpoint);
  EXPECT_EQ(endpoint.error().error().text(), "Invalid Spotify OAuth URI");
  // Only when the build has no accounts host can an unset base URL be tested.
  if (!ServiceEndpoints::built_in().accounts) {
    auto unset = OAuthClientBuilder(std::string(kClientId), redirect_uri, kScopes).build();
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().error().text(), "Invalid Spotify OAuth URI");
  }
}

// Starts listening on the reserved `port` after `delay` and relays its first
// connection to `target`.
class LateRelay {
 public:
  // The thread starts in the constructor and copies only the port number, so the ReservedPort need
  // not outlive the call.
  LateRelay(const quorvane::testing::ReservedPort& port, std::uint16_t target, milliseconds delay)
      : thread_([this, port = port.port(), target, delay] { run(port, target, delay); }) {}
  // accept blocks until one connection arrives, so the destructor waits until something has
  // connected through the relay.
  ~LateRelay() { thread_.join(); }

 private:
  // Copies until a read or write fails, including end of stream. It then shuts down sending on
  // `to`, so the other side sees the end of the data.
  static void pump(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to) {
    char piece[4096];
    std::error_code error;
    for (;;) {
      const std::size_t length = from.read_some(asio::buffer(piece), error);
      if (error) break;
      asio::write(to, asio::buffer(piece, length), error);
      if (error) break;
    }
    to.shutdown(asio::socket_base::shutdown_send, error);
  }
  // Until `delay` has passed nothing listens on the port, so connections to it are refused. After
  // that, one connection is relayed both ways, one direction per thread.
  void run(std::uint16_t port, std::uint16_t target, milliseconds delay) {
    std::this_thread::sleep_for(delay);
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), port});
    asio::ip::tcp::socket client(io);
    asio::ip::tcp::socket server(io);
    acceptor.accept(client);
    server.connect({asio::ip::address_v4::loopback(), target});
    // Captures the sockets by reference, so it is joined before they go out of scope.
    std::thread back([&] { pump(server, client); });
    pump(client, server);
    back.join();
  }
  std::thread thread_;
};

// The token host refuses connections (its port reserved, nobody listening) or,
// later, takes them. Only the order of events is checked: a loaded machine
// stretches every wait.
TEST_F(SignIn, TokenEndpointIsRetriedWhileItCannotBeReached) {
  // Reserved but not listened on, so connecting to it is refused.
  const quorvane::testing::ReservedPort token_port;
  const std::string token_base = "https://127.0.0.1:" + std::to_string(token_port.port());
  const auto run = [&](milliseconds window) {
    // The window is 1500 ms and the pause is 1000 ms, so at least two tries fit before the client
    // gives up.
    ExchangeOptions exchange{.http = service.http_options(), .window = window, .pause = milliseconds(1000)};
    auto built = builder(redirect_uri, token_base).with_exchange_options(std::move(exchange)).build();
    EXPECT_TRUE(built);
    return built->get_access_token();
  };

  // Retried until the window has passed, then the last failure is the answer.
  const auto start = std::chrono::steady_clock::now();
  // The authorize URL also uses token_base, but the fake browser reads only its query.
  auto refused = run(milliseconds(1500));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().error().text().starts_with("Failed to exchange code for access token (Request failed: "))
      << refused.error().error().text();
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(1500));

  // A host that starts listening within the window is reached.
  const std::string service_url = service.base_url();
  // The fake service's port is the digits after the last ':' of its base URL.
  const auto service_port = static_cast<std::uint16_t>(std::stoi(service_url.substr(service_url.rfind(':') + 1)));
  // After 1200 ms, the reserved token port starts forwarding to the fake service; the 600000 ms
  // window keeps the client retrying past that point.
  LateRelay relay(token_port, service_port, milliseconds(1200));
  auto late = run(milliseconds(600000));
  ASSERT_TRUE(late) << late.error().error().text();
  EXPECT_EQ(late->access_token, "at-1");

  // A stop ends the retries, and a request in flight to a host that never
  // answers: the failure so far is the answer. Neither would end by itself
  // while the test runs.
  const quorvane::testing::ReservedPort refusing;
  asio::io_context io;
  // A listening socket whose connections are queued but never accepted or answered.
  asio::ip::tcp::acceptor silent(io, {asio::ip::address_v4::loopback(), 0});  // takes connections, never answers
  const struct {
    const char* name;
    std::uint16_t port;
  } hosts[] = {{"refusing", refusing.port()}, {"silent", silent.local_endpoint().port()}};
  for (const auto& host : hosts) {
    SCOPED_TRACE(host.name);
    std::stop_source stop;
    std::promise<void> redirected;
    ExchangeOptions exchange{
        .http = service.http_options(), .window = milliseconds(600000), .pause = milliseconds(1000)};
    auto built = builder(redirect_uri, "https://127.0.0.1:" + std::to_string(host.port))
                     .with_url_launcher([&, follow = browser.launcher()](const std::string& url) {
                       follow(url);
                       redirected.set_value();
                     })
                     .with_exchange_options(std::move(exchange))
                     .with_stop_token(stop.get_token())
                     .build();
    ASSERT_TRUE(built);
    auto stopped = std::async(std::launch::async, [&] { return built->get_access_token(); });
    redirected.get_future().wait();
    // Gives the exchange time to be refused and pausing, or to be waiting on the silent host,
    // before the stop.
    std::this_thread::sleep_for(milliseconds(300));  // refused and pausing, or waiting for the answer
    stop.request_stop();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto result = stopped.get();
    ASSERT_FALSE(result);
    // A stopped exchange reports its last failure as ExchangeFailed, not as ReceiveFailed.
    EXPECT_TRUE(result.error().error().text().starts_with("Failed to exchange code for access token (Request failed: "))
        << result.error().error().text();
  }
}

}  // namespace
}  // namespace qs::oauth
