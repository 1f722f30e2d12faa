#include "session/oauth/token_exchange.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "fake_http_server.h"
#include "testkit/fake_connect_proxy.h"
#include "testkit/fake_service.h"
#include "testkit/silent_server.h"

namespace qs::oauth {
namespace {

using quorvane::testing::FakeHttpServer;
using quorvane::testing::ScriptedResponse;
using std::chrono::milliseconds;

constexpr std::string_view kIssuedToken = R"({"access_token":"at-1","token_type":"Bearer","expires_in":600})";
constexpr std::string_view kRequestFailed = "Failed to exchange code for access token (Request failed: ";

TokenRequest code_request(std::string token_url) {
  return TokenRequest{.token_url = std::move(token_url),
                      .code = "c-1",
                      .verifier = "v-1",
                      .redirect_uri = "http://127.0.0.1:5588/login",
                      .client_id = "client",
                      .requested_scopes = {"streaming"}};
}

// A token host that has taken the code once: every later request for it is
// refused, as the accounts host refuses a code used before.
ScriptedResponse code_already_used() {
  return testkit::FakeService::json_response(R"({"error":"invalid_grant","error_description":"code used"})", 400);
}

// Failures that can come after the server took the code: the exchange ends
// with the failure itself, and the code went out once.
struct TakenCodeCase {
  const char* name;
  std::function<void(FakeHttpServer&)> misbehave;
};

const TakenCodeCase kTakenCodeCases[] = {
    {"the connection is reset once the request arrived",
     [](FakeHttpServer& server) { server.drop_connections({.length = std::chrono::hours(1), .reset = true}); }},
    {"the connection closes without an answer",
     [](FakeHttpServer& server) { server.enqueue(ScriptedResponse{.close_unanswered = true}); }},
    {"the answer's body is cut short",
     [](FakeHttpServer& server) {
       ScriptedResponse cut = testkit::FakeService::json_response(std::string(kIssuedToken));
       cut.cut_after = 10;
       server.enqueue(std::move(cut));
     }},
    {"no answer comes before the transfer's time limit",
     [](FakeHttpServer& server) { server.enqueue(ScriptedResponse{.hold_unanswered = true}); }},
};

TEST(TokenExchange, CodeTakenByTheServerIsNotSentAgain) {
  for (const TakenCodeCase& c : kTakenCodeCases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.set_handler([](const auto&) { return code_already_used(); });
    c.misbehave(server);
    // Long enough for a second request after the slowest failure, the time-out.
    ExchangeOptions options{.http = {}, .window = std::chrono::seconds(5), .pause = milliseconds(100)};
    // libcurl reads the rate over the last few seconds, the request's own bytes
    // among them: a floor above what they make ends a silent transfer in ~1 s.
    options.http.low_speed_bytes_per_second = 1000;
    options.http.low_speed_time = std::chrono::seconds(1);

    const auto token = exchange_code(code_request(server.url("/api/token")), options);

    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().error().text().starts_with(kRequestFailed)) << token.error().error().text();
    EXPECT_EQ(server.connection_count(), 1u);
  }
}

TEST(TokenExchange, TunnelTheProxyRefusedEndsTheExchange) {
  for (const char* refusal : {"403 Forbidden", "407 Proxy Authentication Required"}) {
    SCOPED_TRACE(refusal);
    asio::io_context io;
    testkit::FakeConnectProxy proxy(
        io, {.reply_chunks = {std::string("HTTP/1.1 ") + refusal + "\r\nContent-Length: 0\r\n\r\n"}});
    std::thread proxy_thread([&io] { io.run(); });
    ExchangeOptions options{.http = {}, .window = milliseconds(3000), .pause = milliseconds(100)};
    options.http.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());

    const auto token = exchange_code(code_request("https://127.0.0.1:9/api/token"), options);

    io.stop();
    proxy_thread.join();
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().error().text().starts_with(kRequestFailed)) << token.error().error().text();
    EXPECT_EQ(proxy.connections(), 1);
  }
}

// Failures before the request went out: the code never reached the server,
// and the exchange asks again within its window.
TEST(TokenExchange, FailuresBeforeTheRequestWentOutAreAskedAgain) {
  testkit::FakeService service;
  {
    SCOPED_TRACE("a TLS handshake reset, as by a host that restarts");
    FakeHttpServer restarting(&service.certificates());
    restarting.set_handler([](const auto&) { return testkit::FakeService::json_response(std::string(kIssuedToken)); });
    restarting.drop_connections({.length = milliseconds(200), .reset = true});
    const ExchangeOptions options{.http = service.http_options(), .window = std::chrono::minutes(10),
                                  .pause = milliseconds(300)};

    const auto token = exchange_code(code_request(restarting.url("/api/token")), options);

    ASSERT_TRUE(token) << token.error().error().text();
    EXPECT_EQ(token->access_token, "at-1");
    EXPECT_EQ(restarting.dropped_connections(), 1u);
  }
  {
    SCOPED_TRACE("a TLS handshake that times out");
    testkit::SilentServer silent;
    ExchangeOptions options{.http = service.http_options(), .window = milliseconds(2000), .pause = milliseconds(100)};
    options.http.connect_timeout = std::chrono::seconds(1);

    const auto start = std::chrono::steady_clock::now();
    const auto token = exchange_code(code_request(silent.https_url("/api/token")), options);

    // Asked again until the window passed, not given up after the first limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, options.window);
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().error().text().starts_with(kRequestFailed)) << token.error().error().text();
  }
}

}  // namespace
}  // namespace qs::oauth
