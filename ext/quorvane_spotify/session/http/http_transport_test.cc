// The transport's own connections: which one closes when an exchange is let
// go for its silence.
#include "session/http/http_transport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_http2_server.h"
#include "reserved_port.h"
#include "temporary_folder.h"
#include "test_certificates.h"
#include "testkit/eventually.h"
#include "testkit/run_awaitable.h"
#include "testkit/tcp_connections.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::AnswerGate;
using quorvane::testing::FakeHttp2Server;
using quorvane::testing::ReservedPort;
using quorvane::testing::TemporaryFile;
using quorvane::testing::TestCertificates;
using testkit::local_ports_connected_to;
using testkit::run_awaitable;

// Only the URI is set; every other field keeps HttpRequest's defaults.
HttpRequest get_request(std::string uri) {
  HttpRequest request;
  request.uri = std::move(uri);
  return request;
}

// One exchange, its body read whole.
asio::awaitable<Result<ExchangeProgress>> exchange_whole(std::shared_ptr<HttpExchange> exchange) {
  // Nothing is sent before start, so it must come before the wait for the head.
  exchange->start();
  QS_CO_TRY_VOID(co_await exchange->head());
  // Reads until the empty piece that marks the body's end, then returns the exchange's progress so
  // that callers can check new_connection.
  for (;;) {
    QS_CO_TRY_ASSIGN(std::string piece, co_await exchange->read());
    if (piece.empty()) co_return exchange->progress();
  }
}

// Binds each socket the transport opens to `port` on any address, beside the
// others (SO_REUSEADDR), before it connects.
std::function<void(NativeSocket)> bind_to_local_port(std::uint16_t port) {
  // Runs on the transport's worker thread for each new socket, before it connects. SO_REUSEADDR is
  // set before bind so that a second socket can take the local port the first connection already
  // holds; the ReservedPort never listens, so the two binds do not clash.
  return [port](NativeSocket socket) {
    const int reuse = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // ADD_FAILURE is not fatal: the socket connects from a port the system picks, and the port
      // checks below then report the difference.
      ADD_FAILURE() << "cannot bind a connection to local port " << port << ": " << std::strerror(errno);
    }
  };
}

struct SharedLocalPortCase {
  const char* name;
  int silent_host;  // 0 or 1: the host whose exchange is let go
};

// Two connections to two hosts from one local port, as Linux may give them:
// the one whose exchange is let go closes, found by both its ends, and the
// other stays pooled.
TEST(HttpTransportConnections, AnExchangeLetGoClosesItsOwnConnectionOfTwoOnOneLocalPort) {
  // Used twice: as the sleep after the request arrives and as the silence limit, so the connection
  // has surely been silent for the whole limit once abandon_connection is called.
  constexpr auto kSilence = 100ms;
  // Both orders are run, so the connection that closes is found by its remote end whichever host
  // was reached first.
  const SharedLocalPortCase cases[] = {{"the first host's exchange", 0}, {"the second host's exchange", 1}};
  const TestCertificates certificates = TestCertificates::generate();
  const TemporaryFile ca_file(certificates.ca_pem);
  for (const SharedLocalPortCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ReservedPort local_port;  // never listens: the client's connections bind beside it
    FakeHttp2Server hosts[] = {FakeHttp2Server(certificates), FakeHttp2Server(certificates)};
    FakeHttp2Server& silent_host = hosts[c.silent_host];
    FakeHttp2Server& other_host = hosts[1 - c.silent_host];
    // This gate is never opened here, so the silent host holds its second answer and the exchange
    // hears nothing after its request.
    auto never_opened = std::make_shared<AnswerGate>();
    // Each host answers /first first; after that the silent host holds its answer and the other
    // host answers /again.
    for (FakeHttp2Server& host : hosts) host.enqueue({.status = 200, .body = "first"});
    silent_host.enqueue({.status = 200, .body = "never", .hold = never_opened});
    other_host.enqueue({.status = 200, .body = "again"});

    HttpTransportSettings settings;
    settings.ca_file = ca_file.path();
    settings.on_socket_opened = bind_to_local_port(local_port.port());
    Result<std::unique_ptr<HttpTransport>> transport = HttpTransport::create(settings);
    ASSERT_TRUE(transport.has_value()) << transport.error().text();
    // One full exchange per host leaves one pooled connection to each host, both bound to the
    // shared local port.
    for (FakeHttp2Server& host : hosts) {
      Result<std::shared_ptr<HttpExchange>> first = (*transport)->prepare(get_request(host.url("/first")));
      ASSERT_TRUE(first.has_value());
      ASSERT_TRUE(run_awaitable(exchange_whole(*first)).has_value());
    }
    // Confirms the setup: each host sees exactly one connection, and both come from the same local
    // port; otherwise the test would not be matching connections by both ends.
    const std::vector<std::uint16_t> both_from{local_port.port()};
    ASSERT_EQ(local_ports_connected_to(hosts[0].port()), both_from);
    ASSERT_EQ(local_ports_connected_to(hosts[1].port()), both_from);

    Result<std::shared_ptr<HttpExchange>> silent = (*transport)->prepare(get_request(silent_host.url("/silent")));
    ASSERT_TRUE(silent.has_value());
    (*silent)->start();
    // The request must have reached the host before the silence is timed, or the connection could
    // have news since the request went out.
    ASSERT_TRUE(testkit::eventually([&] { return silent_host.request_count() == 2; }));
    std::this_thread::sleep_for(kSilence);
    (*silent)->abandon_connection(kSilence);
    // abandon_connection stops the exchange, so the pending head resolves with Cancelled.
    Result<HttpResponseHead> head = run_awaitable((*silent)->head());
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind(), ErrorKind::kCancelled);

    // Only the silent host's connection may go, within 2 s; the other host's connection shares the
    // local port but not the remote end, and must stay.
    EXPECT_TRUE(testkit::eventually([&] { return local_ports_connected_to(silent_host.port()).empty(); }, 2s));
    EXPECT_EQ(local_ports_connected_to(other_host.port()), both_from);
    Result<std::shared_ptr<HttpExchange>> again = (*transport)->prepare(get_request(other_host.url("/again")));
    ASSERT_TRUE(again.has_value());
    // new_connection false shows that the pooled connection to the other host was reused.
    Result<ExchangeProgress> answered = run_awaitable(exchange_whole(*again));
    ASSERT_TRUE(answered.has_value()) << answered.error().text();
    EXPECT_FALSE(answered->new_connection);
  }
}

}  // namespace
}  // namespace qs
