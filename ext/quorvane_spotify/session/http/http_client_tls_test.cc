// The client over TLS: trust settings, HTTP/2 against a real server, and an
// https request tunnelled through a proxy.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "session/http/http_client.h"
#include "session/http/transport_failure.h"
#include "testkit/connect_relay.h"
#include "fake_http_server.h"
#include "testkit/http_exchange.h"
#include "testkit/nghttpd_server.h"
#include "testkit/run_awaitable.h"
#include "temporary_folder.h"
#include "test_certificates.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::ScriptedResponse;
using quorvane::testing::TemporaryFile;
using quorvane::testing::TemporaryFolder;
using quorvane::testing::TestCertificates;
using testkit::run_awaitable;

// Builds a request that carries only the URI, so it keeps HttpRequest's defaults: method "GET" and
// version kHttp11, which lets the TLS handshake pick HTTP/2 or HTTP/1.1.
HttpRequest tls_get(std::string uri) {
  HttpRequest request;
  request.uri = std::move(uri);
  return request;
}

// A scripted answer that sets only the body; every other field keeps ScriptedResponse's defaults.
ScriptedResponse ok(std::string body) {
  ScriptedResponse response;
  response.body = std::move(body);
  return response;
}


// One row of the trust table; in every refused row `detail` is non-empty, so the search for it in
// the refusal text means something.
struct TrustCase {
  const char* name;
  bool ca_in_environment;  // SSL_CERT_FILE names the test authority
  bool ca_in_options;      // the explicit option names it
  bool other_ca;           // the option names an unrelated authority instead
  const char* host;        // the name the request uses (pinned to 127.0.0.1)
  // Whether the request is expected to succeed and return the scripted body.
  bool trusted;
  const char* detail;      // in the refusal's text: the TLS library's reason
};

TEST(HttpClientTls, ServerIsTrustedOnlyThroughTheConfiguredAuthority) {
  const TrustCase cases[] = {
      {"system roots only", false, false, false, "127.0.0.1", false, "certificate"},
      {"SSL_CERT_FILE", true, false, false, "127.0.0.1", true, ""},
      {"explicit option", false, true, false, "127.0.0.1", true, ""},
      {"explicit option by name", false, true, false, "localhost", true, ""},
      {"unrelated authority", false, false, true, "127.0.0.1", false, "certificate"},
      {"name not in the certificate", false, true, false, "wrong.example.test", false, "wrong.example.test"},
  };
  const TestCertificates certificates = TestCertificates::generate();
  const TemporaryFile ca_file(certificates.ca_pem);
  // A second, separately generated authority that did not sign the server's certificate, used only
  // by the "unrelated authority" row.
  const TemporaryFile other_ca_file(TestCertificates::generate().ca_pem);
  FakeHttpServer server(&certificates);
  const std::string port = std::to_string(server.port());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets or clears the variable itself, so one row's setting never carries into the
    // next.
    if (c.ca_in_environment) {
      setenv("SSL_CERT_FILE", ca_file.path().c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
    HttpClientOptions options;
    if (c.ca_in_options) options.ca_file = ca_file.path();
    // No row sets both ca_in_options and other_ca; if one did, this later assignment would win.
    if (c.other_ca) options.ca_file = other_ca_file.path();
    options.resolve = {std::string(c.host) + ":" + port + ":127.0.0.1"};
    HttpClient client(options);
    server.enqueue(ok("secret"));
    Result<std::string> body =
        run_awaitable(client.request_body(tls_get("https://" + std::string(c.host) + ":" + port + "/")));
    if (c.trusted) {
      ASSERT_TRUE(body.has_value()) << body.error().text();
      EXPECT_EQ(*body, "secret");
    } else {
      // A verification refusal is expected to be a failed precondition classed as kLasts, and its
      // text must carry curl's message for CURLE_PEER_FAILED_VERIFICATION.
      ASSERT_FALSE(body.has_value());
      // Not a network problem: the same certificate answers every try.
      EXPECT_EQ(body.error().kind(), ErrorKind::kFailedPrecondition) << body.error().text();
      EXPECT_EQ(sort_transport_failure(body.error()), TransportFailure::kLasts) << body.error().text();
      EXPECT_NE(body.error().text().find(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)), std::string::npos)
          << body.error().text();
      // For the name row, the detail is the host itself, so the text must name the host that the
      // certificate does not cover.
      EXPECT_NE(body.error().text().find(c.detail), std::string::npos) << body.error().text();
    }
  }
}

// A server that drops the connection in the middle of the TLS handshake, as
// one that restarts does: the request fails, and the failure passes with time.
TEST(HttpClientTls, AHandshakeCutShortPassesWithTime) {
  // Both ways a peer can end a connection: an orderly close (FIN) and a reset (RST).
  const struct {
    const char* name;
    bool reset;  // a reset rather than an orderly close
  } cases[] = {{"closed", false}, {"reset", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    // Port 0 lets the system pick a free loopback port, which is read back through local_endpoint
    // when the URI is built.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    std::array<char, 4096> hello{};
    asio::ip::tcp::socket peer(io);
    acceptor.async_accept(peer, [&](std::error_code error) {
      if (error) return;
      // The client's first flight, then the connection ends unanswered.
      peer.async_read_some(asio::buffer(hello), [&](std::error_code, std::size_t) {
        std::error_code ignored;
        // Linger on with a zero timeout makes the following close send a reset instead of an
        // orderly close.
        if (c.reset) peer.set_option(asio::socket_base::linger(true, 0), ignored);
        peer.close(ignored);
      });
    });
    // The server's io_context runs on its own thread because run_awaitable blocks this thread
    // until the request finishes.
    std::thread server([&] { io.run(); });
    HttpClient client;
    Result<std::string> body = run_awaitable(
        client.request_body(tls_get("https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/")));
    // stop makes run return even if the accept never fired, so join cannot hang.
    io.stop();
    server.join();
    ASSERT_FALSE(body.has_value());
    EXPECT_NE(body.error().text().find(curl_easy_strerror(CURLE_SSL_CONNECT_ERROR)), std::string::npos)
        << body.error().text();
    // Unlike a certificate refusal, a cut handshake is expected to be classed kPassesWithTime.
    EXPECT_EQ(sort_transport_failure(body.error()), TransportFailure::kPassesWithTime) << body.error().text();
  }
}

TEST(HttpClientTls, HttpsThroughTheProxyIsTunnelledWithConnect) {
  const TestCertificates certificates = TestCertificates::generate();
  const TemporaryFile ca_file(certificates.ca_pem);
  FakeHttpServer server(&certificates);
  testkit::ConnectRelay proxy;
  // Proxy variables of the environment must change nothing.
  setenv("https_proxy", "http://127.0.0.1:9", 1);
  setenv("no_proxy", "*", 1);

  HttpClientOptions options;
  options.proxy = proxy.url();
  options.ca_file = ca_file.path();
  HttpClient client(options);
  server.enqueue(ok("through the tunnel"));

  auto result = run_awaitable(testkit::fetch_all(client, tls_get(server.url("/tunnelled"))));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->first.status, 200);
  EXPECT_EQ(result->second, "through the tunnel");
  // The proxy's own answer never reaches the caller.
  EXPECT_EQ(find_header(result->first.headers, "X-Relay"), nullptr);

  // The relay sees exactly one request, a CONNECT to the server's host:port. The GET travels
  // inside the tunnel, so only the origin server sees the target "/tunnelled".
  const std::vector<std::string> heads = proxy.requests();
  ASSERT_EQ(heads.size(), 1u);
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), "CONNECT " + authority + " HTTP/1.1");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/tunnelled");
}

TEST(HttpClientHttp2, ConcurrentRequestsShareOneConnection) {
  const TestCertificates certificates = TestCertificates::generate();
  const TemporaryFile ca_file(certificates.ca_pem);
  const TemporaryFolder folder;
  const std::filesystem::path& docroot = folder.path();
  // Eight files, item0 to item7, each holding "item N", so every response can be matched to its
  // request.
  for (int i = 0; i < 8; ++i) std::ofstream(docroot / ("item" + std::to_string(i))) << "item " << i;
  testkit::NghttpdServer server(certificates, docroot);
  ASSERT_TRUE(server.started()) << server.error();

  HttpClientOptions options;
  options.ca_file = ca_file.path();
  HttpClient client(options);
  asio::io_context io;
  std::vector<std::future<Result<std::pair<HttpResponseHead, std::string>>>> results;
  // All eight requests are spawned before io runs, so they are in flight together on one client
  // and can share one HTTP/2 connection.
  for (int i = 0; i < 8; ++i) {
    results.push_back(
        asio::co_spawn(io, testkit::fetch_all(client, tls_get(server.url("/item" + std::to_string(i)))), asio::use_future));
  }
  // Bounds the whole batch at 20 s; a future that is still unready then fails the wait_for below.
  io.run_for(20s);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(results[i].wait_for(5s), std::future_status::ready);  // set from asio's system executor
    auto result = results[i].get();
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->first.version, HttpVersion::kHttp2);
    EXPECT_EQ(result->second, "item " + std::to_string(i));
  }
  // The pooled connection is still open: it is the only one made.
  EXPECT_EQ(server.established_connections(), 1);
}

TEST(HttpClientHttp2, StreamedBodyPausesForASlowReader) {
  // 16 << 20 is 16,777,216 bytes (16 MiB); the buffer limit is 65,536 bytes.
  constexpr std::uint64_t kSize = 16ull << 20;
  constexpr std::size_t kLimit = 64 * 1024;
  const TestCertificates certificates = TestCertificates::generate();
  const TemporaryFile ca_file(certificates.ca_pem);
  const TemporaryFolder folder;
  const std::filesystem::path& docroot = folder.path();
  { std::ofstream(docroot / "large"); }
  // Growing an empty file leaves it full of zero bytes, so every piece can be checked without
  // holding a copy of the file.
  std::filesystem::resize_file(docroot / "large", kSize);  // sparse: reads as zeros
  testkit::NghttpdServer server(certificates, docroot);
  ASSERT_TRUE(server.started()) << server.error();

  HttpClientOptions options;
  options.ca_file = ca_file.path();
  options.body_buffer_limit = kLimit;
  HttpClient client(options);
  auto stream = [&]() -> asio::awaitable<Result<std::pair<std::uint64_t, std::size_t>>> {
    PendingResponse pending = QS_CO_TRY(client.request(tls_get(server.url("/large"))));
    QS_CO_TRY_ASSIGN(HttpResponse response, co_await pending.response());
    asio::steady_timer pause(co_await asio::this_coro::executor);
    std::uint64_t received = 0;
    // The first three pieces are each followed by a 50 ms pause. The body keeps arriving while the
    // reader is idle, so the buffered bytes build up to the limit.
    for (int pieces = 0;; ++pieces) {
      QS_CO_TRY_ASSIGN(std::string piece, co_await response.body.read());
      // An empty piece marks the end of the body.
      if (piece.empty()) break;
      // Any non-zero byte means the body was corrupted and ends the stream as data loss.
      if (piece.find_first_not_of('\0') != std::string::npos) co_return fail(Error(ErrorKind::kDataLoss, "bytes differ"));
      received += piece.size();
      if (pieces < 3) {
        pause.expires_after(50ms);
        co_await pause.async_wait(asio::use_awaitable);
      }
    }
    co_return std::pair(received, response.body.peak_buffered());
  };
  auto result = run_awaitable(stream(), 60s);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->first, kSize);
  // The peak must reach the limit, because the pauses fill the buffer, but stay within 128 KiB
  // above it: between 65,536 and 196,608 bytes, far below the 16 MiB body.
  EXPECT_GE(result->second, kLimit);
  EXPECT_LE(result->second, kLimit + 128 * 1024);
}

}  // namespace
}  // namespace qs
