#include "testkit/silent_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "session/http/http_client.h"
#include "testkit/curl_code.h"
#include "testkit/eventually.h"
#include "testkit/http_exchange.h"
#include "testkit/run_awaitable.h"

namespace qs::testkit {
namespace {

using namespace std::chrono_literals;

struct SilentCase {
  const char* scheme;
  std::string (SilentServer::*url)(std::string_view) const;
  std::size_t requests;  // request heads the server read
  const char* detail;    // libcurl's words for the limit that ended the wait
};
const SilentCase kSilentCases[] = {
    // Connected and asked: the transfer's floor on its rate ends it.
    {"http", &SilentServer::http_url, 1, "Operation too slow"},
    // The connect limit covers the TLS handshake.
    {"https", &SilentServer::https_url, 0, "SSL connection timeout"},
};

// Nothing comes back, neither an answer nor an error: the client waits until
// one of its own limits ends the request as timed out, then closes the
// connection, which the server lets go.
TEST(SilentServer, AClientWaitsUntilItsOwnLimitEndsTheRequest) {
  for (const auto& c : kSilentCases) {
    SCOPED_TRACE(c.scheme);
    SilentServer silent;
    HttpClientOptions options;
    options.connect_timeout = 1s;
    options.low_speed_time = 1s;
    HttpClient client(options);
    HttpRequest request;
    request.uri = (silent.*c.url)("/audio");
    const auto start = std::chrono::steady_clock::now();
    auto result = run_awaitable(fetch_all(client, std::move(request)), 60s);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::testing::Test::RecordProperty(std::string(c.scheme) + "_waited_ms",
                                    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(curl_code(result.error()), CURLE_OPERATION_TIMEDOUT) << result.error().text();
    EXPECT_NE(result.error().text().find(c.detail), std::string::npos) << result.error().text();
    EXPECT_GE(waited, 1s);
    EXPECT_EQ(silent.connection_count(), 1u);
    EXPECT_EQ(silent.request_count(), c.requests);
    EXPECT_TRUE(eventually([&] { return silent.open_connections() == 0; })) << silent.open_connections();
  }
}

}  // namespace
}  // namespace qs::testkit
