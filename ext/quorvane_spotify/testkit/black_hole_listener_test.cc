/*
 * Checks that BlackHoleListener swallows connections. A raw nonblocking connect stays pending,
 * with no success and no refusal. An HttpClient request to its http or https URL ends in a connect
 * timeout only after the client's 1 s limit has passed.
 */
#include "testkit/black_hole_listener.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "session/http/http_client.h"
#include "testkit/curl_code.h"
#include "testkit/http_exchange.h"
#include "testkit/run_awaitable.h"

namespace qs::testkit {
namespace {

using namespace std::chrono_literals;

TEST(BlackHoleListener, AConnectNeitherSucceedsNorIsRefused) {
  BlackHoleListener hole;
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(hole.port());
  // A nonblocking connect returns at once with EINPROGRESS, because the handshake cannot complete
  // synchronously.
  ASSERT_NE(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, EINPROGRESS);
  // A connect that succeeds makes the socket writable; one that is refused
  // or reset flags an error. Neither comes: the SYN was dropped.
  pollfd waiting{client, POLLOUT, 0};
  // 500 ms pass with no event at all.
  EXPECT_EQ(::poll(&waiting, 1, 500), 0) << "events " << waiting.revents;
  int error = -1;
  socklen_t length = sizeof error;
  ASSERT_EQ(::getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &length), 0);
  // SO_ERROR of 0 means no pending error, so no refusal or reset arrived.
  EXPECT_EQ(error, 0);
  ::close(client);
}

// Pairs a scheme name, used for the trace, with the member function that builds that scheme's URL.
struct BlackHoleCase {
  const char* scheme;
  std::string (BlackHoleListener::*url)(std::string_view) const;
};
const BlackHoleCase kBlackHoleCases[] = {
    {"http", &BlackHoleListener::http_url},
    {"https", &BlackHoleListener::https_url},
};

// The client waits until its own connect limit, then fails as timed out in
// the connect: "Failed to connect", not a refusal (CURLE_COULDNT_CONNECT).
TEST(BlackHoleListener, AClientWaitsOutItsConnectTimeLimit) {
  BlackHoleListener hole;
  for (const auto& c : kBlackHoleCases) {
    SCOPED_TRACE(c.scheme);
    HttpClientOptions options;
    options.connect_timeout = 1s;
    HttpClient client(options);
    HttpRequest request;
    request.uri = (hole.*c.url)("/audio");
    const auto start = std::chrono::steady_clock::now();
    // The 60 s given to run_awaitable is far above the 1 s connect limit, so the failure has to
    // come from the client's own timeout.
    auto result = run_awaitable(fetch_all(client, std::move(request)), 60s);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::testing::Test::RecordProperty(std::string(c.scheme) + "_waited_ms",
                                    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(curl_code(result.error()), CURLE_OPERATION_TIMEDOUT) << result.error().text();
    EXPECT_EQ(result.error().kind(), ErrorKind::kDeadlineExceeded);
    EXPECT_NE(result.error().text().find("Failed to connect"), std::string::npos) << result.error().text();
    // The failure cannot come before the connect limit has run out.
    EXPECT_GE(waited, options.connect_timeout);
  }
}

}  // namespace
}  // namespace qs::testkit
