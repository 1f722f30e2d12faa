#include "session/ap/ap_connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/io_error.h"
#include "reserved_port.h"
#include "testkit/fake_access_point.h"
#include "testkit/fake_connect_proxy.h"
#include "testkit/log_capture.h"
#include "testkit/run_coroutine.h"

namespace qs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::FakeAccessPoint;
using testkit::FakeApScript;
using testkit::FakeConnectProxy;
using testkit::FakeHandshake;
using testkit::FakeProxyScript;
using testkit::LogCapture;
using testkit::run_coroutine;
using testkit::TestRsaKey;

constexpr const char* kConnection = "brackmoor_core::connection";

ApConnectSettings test_settings() {
  ApConnectSettings settings;
  settings.server_key_modulus = TestRsaKey::shared().modulus();
  return settings;
}

IoKind io_kind_of(const Error& error) {
  const auto* cause = dynamic_cast<const IoError*>(&error.error());
  return cause ? cause->kind() : IoKind::kOther;
}

// Sends one frame and answers the payload echoed by the fake access point.
asio::awaitable<Result<Bytes>> echo_through(asio::awaitable<Result<ApTransport>> connecting) {
  static const Bytes kPayload = {'e', 'c', 'h', 'o'};
  QS_CO_TRY_ASSIGN(ApTransport transport, co_await std::move(connecting));
  QS_CO_TRY_VOID(co_await transport.send(0x49, kPayload));
  QS_CO_TRY_ASSIGN(auto echoed, co_await transport.next_frame());
  if (!echoed.has_value()) co_return fail(io_error(IoKind::kUnexpectedEof));
  co_return Bytes(echoed->payload.begin(), echoed->payload.end());
}

TEST(ApConnect, RefusedAccessPointIsTriedOncePerRetryWithItsLogLines) {
  for (const std::uint8_t max_retries : {0, 1}) {
    SCOPED_TRACE(int{max_retries});
    LogCapture log;
    asio::io_context io;
    const quorvane::testing::ReservedPort refusing;  // nothing listens on it
    const auto port = refusing.port();
    auto result = run_coroutine(io, open_transport_with_retry("127.0.0.1", port, std::nullopt, max_retries,
                                                              test_settings()));
    ASSERT_FALSE(result);
    EXPECT_EQ(io_kind_of(result.error()), IoKind::kConnectionRefused);
    EXPECT_EQ(result.error().kind(), ErrorKind::kUnavailable);
    const std::string failure =
        "Connection to \"127.0.0.1:" + std::to_string(port) + "\" failed: " + result.error().error().text();
    std::vector<std::string> expected = {failure};
    if (max_retries == 1) expected = {failure, "Retry access point...", failure};
    EXPECT_EQ(log.messages(kConnection), expected);
  }
}

TEST(ApConnect, DirectConnectionCarriesFrames) {
  LogCapture log;
  asio::io_context io;
  FakeAccessPoint access_point;
  auto echoed = run_coroutine(
      io, echo_through(open_transport_with_retry("127.0.0.1", access_point.port(), std::nullopt, 1, test_settings())));
  ASSERT_TRUE(echoed) << echoed.error().text();
  EXPECT_EQ(*echoed, (Bytes{'e', 'c', 'h', 'o'}));
  EXPECT_EQ(log.messages(kConnection), std::vector<std::string>{"Connection to AP established."});
  EXPECT_EQ(access_point.observations().connections, 1);
}

TEST(ApConnect, ProxyTunnelCarriesTheHandshakeAndFrames) {
  LogCapture log;
  asio::io_context io;
  FakeAccessPoint access_point;
  FakeProxyScript script;
  script.relay_port = access_point.port();
  FakeConnectProxy proxy(io, script);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto echoed = run_coroutine(
      io, echo_through(open_transport_with_retry("127.0.0.1", access_point.port(), proxy_url, 1, test_settings())));
  ASSERT_TRUE(echoed) << echoed.error().text();
  EXPECT_EQ(proxy.request(), "CONNECT 127.0.0.1:" + std::to_string(access_point.port()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(log.messages("brackmoor_core::socket"), std::vector<std::string>{"Using proxy \"" + proxy_url + "\""});
  EXPECT_TRUE(access_point.observations().challenge_answer_matches);
}

struct TunnelCase {
  std::string name;
  std::vector<std::string> chunks;
  bool close_after_reply;
  std::string error;  // empty: the tunnel opens
};

TEST(ApConnect, ProxyReplies) {
  const std::string long_header = "X-Padding: " + std::string(700, 'p') + "\r\n";
  std::string endless = "HTTP/1.1 200 OK\r\nX-Endless: ";
  endless += std::string(70 * 1024, 'e');
  const TunnelCase cases[] = {
      {"200 in pieces", {"HT", "TP/1.1 2", "00 Connection established\r", "\n\r\n"}, false, ""},
      {"200 with a head longer than the buffer", {"HTTP/1.1 200 OK\r\n" + long_header + "\r\n"}, false, ""},
      {"407", {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, true,
       "Proxy responded with 407: Proxy Authentication Required"},
      {"no reason", {"HTTP/1.1 503\r\n\r\n"}, true, "Proxy responded with 503: no reason"},
      {"closed without reply", {}, true, "Early EOF from proxy"},
      {"closed inside the head", {"HTTP/1.1 200 OK\r\n"}, true, "Early EOF from proxy"},
      {"head without end", {endless}, false, "proxy reply head too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    FakeProxyScript script;
    script.reply_chunks = c.chunks;
    script.close_after_reply = c.close_after_reply;
    FakeConnectProxy proxy(io, script);
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), proxy.port()});
    auto tunnel = run_coroutine(io, tunnel_through_proxy(std::move(socket), "10.1.2.3", "4070"));
    if (c.error.empty()) {
      EXPECT_TRUE(tunnel) << tunnel.error().text();
    } else {
      ASSERT_FALSE(tunnel);
      EXPECT_EQ(tunnel.error().error().text(), c.error);
    }
    EXPECT_EQ(proxy.request(), "CONNECT 10.1.2.3:4070 HTTP/1.1\r\n\r\n");
  }
}

TEST(ApConnect, ProxyAddresses) {
  struct Case {
    std::string url;
    std::string host;
    std::uint16_t port;
    std::string error;
  };
  const Case cases[] = {
      {"http://proxy.internal:3128", "proxy.internal", 3128, ""},
      {"http://10.0.0.1", "10.0.0.1", 80, ""},
      {"https://10.0.0.1", "10.0.0.1", 443, ""},
      {"ws://10.0.0.1", "10.0.0.1", 80, ""},
      {"wss://10.0.0.1/path?q=1", "10.0.0.1", 443, ""},
      {"ftp://user:secret@10.0.0.1", "10.0.0.1", 21, ""},
      {"http://[::1]:8080", "::1", 8080, ""},
      {"socks5://10.0.0.1:1080", "10.0.0.1", 1080, ""},
      {"socks5://10.0.0.1", "", 0, "No port number in the URL"},
      {"http://", "", 0, "No host name in the URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto address = parse_proxy_address(c.url);
    if (c.error.empty()) {
      ASSERT_TRUE(address) << address.error().text();
      EXPECT_EQ(address->host, c.host);
      EXPECT_EQ(address->port, c.port);
    } else {
      ASSERT_FALSE(address);
      EXPECT_EQ(address.error().error().text(), c.error);
      EXPECT_EQ(io_kind_of(address.error()), IoKind::kInvalidData);
    }
  }
}

TEST(ApConnect, ProxyPasswordsAreNotLogged) {
  EXPECT_EQ(loggable_proxy_url("http://127.0.0.1:3128"), "http://127.0.0.1:3128");
  EXPECT_EQ(loggable_proxy_url("http://user@127.0.0.1:3128"), "http://user@127.0.0.1:3128");
  const std::string logged = loggable_proxy_url("http://user:hunter2@127.0.0.1:3128");
  EXPECT_EQ(logged.find("hunter2"), std::string::npos);
  EXPECT_NE(logged.find("user:redacted@127.0.0.1:3128"), std::string::npos);
}

TEST(ApConnect, SilentAccessPointTimesOutAtTheHandshakeLimit) {
  LogCapture log;
  asio::io_context io;
  FakeApScript script;
  script.handshake = FakeHandshake::kSilence;
  FakeAccessPoint access_point(script);
  ApConnectSettings settings = test_settings();
  settings.handshake_timeout = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  auto result =
      run_coroutine(io, open_transport_with_retry("127.0.0.1", access_point.port(), std::nullopt, 0, settings));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(io_kind_of(result.error()), IoKind::kTimedOut);
  EXPECT_EQ(result.error().error().text(), "timed out");
  EXPECT_GE(elapsed, std::chrono::milliseconds(200));
  const std::vector<std::string> expected = {
      "Connection to AP established.",
      "Connection to \"127.0.0.1:" + std::to_string(access_point.port()) + "\" failed: timed out"};
  EXPECT_EQ(log.messages(kConnection), expected);
}

}  // namespace
}  // namespace qs
