#include "testkit/fake_cdn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/http/http_client.h"
#include "temporary_folder.h"
#include "test_certificates.h"
#include "testkit/curl_code.h"
#include "testkit/eventually.h"
#include "testkit/http_exchange.h"
#include "testkit/run_awaitable.h"

namespace qs::testkit {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::pattern_bytes;
using quorvane::testing::TemporaryFile;
using quorvane::testing::TestCertificates;

constexpr std::uint64_t kFileSize = 100000;

HttpRequest range_get(const std::string& url, std::uint64_t first, std::uint64_t last) {
  HttpRequest request;
  request.uri = url;
  request.headers.emplace_back("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
  return request;
}

// A content server of one file, over TLS unless asked otherwise, with the
// test authority trusted.
FakeCdn over_tls_unless(bool tls, const TestCertificates& certificates) {
  if (tls) return FakeCdn(CdnProtocol::kHttp1, certificates);
  return FakeCdn();
}

struct LoopbackCdn {
  explicit LoopbackCdn(bool tls = true) : ca_file(certificates.ca_pem), cdn(over_tls_unless(tls, certificates)) {
    url = cdn.add_file("/audio/1", pattern_bytes(0, kFileSize));
  }
  HttpClientOptions trusting() const {
    HttpClientOptions options;
    options.ca_file = ca_file.path();
    return options;
  }

  const TestCertificates certificates = TestCertificates::generate();
  const TemporaryFile ca_file;
  FakeCdn cdn;
  std::string url;
};

TEST(FakeCdn, ServesRangesOverTlsToAClientThatTrustsTheTestAuthority) {
  LoopbackCdn tls;
  EXPECT_TRUE(tls.url.starts_with("https://127.0.0.1:")) << tls.url;
  HttpClient client(tls.trusting());
  auto result = run_awaitable(fetch_all(client, range_get(tls.url, 1000, 1999)));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  const auto& [head, body] = *result;
  EXPECT_EQ(head.status, 206);
  const std::string* content_range = find_header(head.headers, "Content-Range");
  ASSERT_NE(content_range, nullptr);
  EXPECT_EQ(*content_range, "bytes 1000-1999/100000");
  EXPECT_EQ(body, pattern_bytes(1000, 1000));
  ASSERT_EQ(tls.cdn.log().size(), 1u);
  EXPECT_EQ(tls.cdn.log()[0].bytes, 1000u);
}

struct RestartCase {
  const char* name;
  bool tls;
  bool reset;
  CURLcode code;
  const char* detail;  // libcurl's words for what broke the exchange
};
const RestartCase kRestartCases[] = {
    // OpenSSL meets the end of the stream in its handshake.
    {"https, closed", true, false, CURLE_SSL_CONNECT_ERROR, "SSL_ERROR_SYSCALL"},
    {"https, reset", true, true, CURLE_SSL_CONNECT_ERROR, "Connection reset by peer"},
    // The same drops over plain HTTP give the codes of a dropped connection.
    {"http, closed", false, false, CURLE_GOT_NOTHING, "Empty reply from server"},
    {"http, reset", false, true, CURLE_RECV_ERROR, "Connection reset by peer"},
};

// A node restarting drops connections unanswered: over TLS before the
// handshake completes, so that closed or reset the client meets a TLS connect
// error (35), where plain HTTP gives a dropped connection's code.
TEST(FakeCdn, ANodeRestartingDropsItsConnectionsUnanswered) {
  for (const auto& c : kRestartCases) {
    SCOPED_TRACE(c.name);
    LoopbackCdn restarting(c.tls);
    restarting.cdn.server().drop_connections({.length = std::chrono::hours(1), .reset = c.reset});
    for (int i = 0; i < 2; ++i) {
      HttpClient client(restarting.trusting());
      auto result = run_awaitable(fetch_all(client, range_get(restarting.url, 0, 999)));
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(curl_code(result.error()), c.code) << result.error().text();
      EXPECT_NE(result.error().text().find(c.detail), std::string::npos) << result.error().text();
    }
    EXPECT_EQ(restarting.cdn.server().dropped_connections(), 2u);
    EXPECT_TRUE(restarting.cdn.log().empty());
  }
}

TEST(FakeCdn, ANodeServesAgainOnceItsRestartIsOver) {
  LoopbackCdn tls;
  tls.cdn.server().drop_connections({.length = 300ms});
  HttpClient client(tls.trusting());
  auto refused = run_awaitable(fetch_all(client, range_get(tls.url, 0, 999)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(curl_code(refused.error()), CURLE_SSL_CONNECT_ERROR) << refused.error().text();
  // The restart began before that request failed.
  std::this_thread::sleep_for(300ms);
  auto served = run_awaitable(fetch_all(client, range_get(tls.url, 0, 999)));
  ASSERT_TRUE(served.has_value()) << served.error().text();
  EXPECT_EQ(served->first.status, 206);
  EXPECT_EQ(served->second, pattern_bytes(0, 1000));
  EXPECT_EQ(tls.cdn.server().dropped_connections(), 1u);
  EXPECT_EQ(tls.cdn.server().connection_count(), 2u);
}

// What a request got before it ended: the status (0 without a head), the
// body bytes, and the failure that ended it.
struct PartialFetch {
  int status = 0;
  std::string body;
  std::optional<Error> failure;
};

// A free function, not a lambda: the coroutine must not refer to a closure
// that ends before it does.
asio::awaitable<PartialFetch> fetch_until_failure(HttpClient& client, HttpRequest request) {
  PartialFetch fetched;
  Result<PendingResponse> pending = client.request(std::move(request));
  if (!pending) {
    fetched.failure.emplace(std::move(pending.error()));
    co_return fetched;
  }
  Result<HttpResponse> response = co_await pending->response();
  if (!response) {
    fetched.failure.emplace(std::move(response.error()));
    co_return fetched;
  }
  fetched.status = response->head.status;
  for (;;) {
    Result<std::string> piece = co_await response->body.read();
    if (!piece) {
      fetched.failure.emplace(std::move(piece.error()));
      co_return fetched;
    }
    if (piece->empty()) co_return fetched;
    fetched.body += *piece;
  }
}

struct SilenceCase {
  const char* name;
  CdnOutage outage;
  int status;           // of the silenced answer: 0 without a head
  std::uint64_t bytes;  // of the silenced answer's body, all before it fell silent
};
const SilenceCase kSilenceCases[] = {
    {"silent", {.length = 300ms, .silent = true, .answered_first = 1}, 0, 0},
    {"stalled halfway", {.length = 300ms, .stall_bodies_halfway = true, .answered_first = 1}, 206, 500},
};

// An outage of silence sends nothing more, closes nothing and refuses
// nothing: the client waits until its own floor on the transfer rate ends the
// request (28), then closes the connection, which the server lets go. A
// request after the outage is served. libcurl measures the rate over its last
// five seconds or so: a body stalled after some bytes trips the floor only
// once they have left that window, about five seconds later than no answer.
TEST(FakeCdn, ASilentOutageHoldsItsAnswersUntilTheClientGivesUp) {
  for (const auto& c : kSilenceCases) {
    SCOPED_TRACE(c.name);
    FakeCdn cdn;
    const std::string url = cdn.add_file("/audio/1", pattern_bytes(0, kFileSize));
    cdn.outage("/audio/1", c.outage);
    HttpClientOptions options;
    options.low_speed_time = 1s;
    HttpClient client(options);

    auto first = run_awaitable(fetch_all(client, range_get(url, 0, 999)));
    ASSERT_TRUE(first.has_value()) << first.error().text();
    const auto start = std::chrono::steady_clock::now();
    PartialFetch silenced = run_awaitable(fetch_until_failure(client, range_get(url, 0, 999)), 60s);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::testing::Test::RecordProperty(std::string(c.name) + "_waited_ms",
                                    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    ASSERT_TRUE(silenced.failure.has_value());
    EXPECT_EQ(curl_code(*silenced.failure), CURLE_OPERATION_TIMEDOUT) << silenced.failure->text();
    EXPECT_NE(silenced.failure->text().find("Operation too slow"), std::string::npos) << silenced.failure->text();
    EXPECT_EQ(silenced.status, c.status);
    EXPECT_EQ(silenced.body, pattern_bytes(0, c.bytes));
    EXPECT_GE(waited, options.low_speed_time);
    EXPECT_TRUE(eventually([&] { return cdn.server().in_flight("/audio/1") == 0; }));

    // The outage, begun by the silenced request, ended while the client waited.
    auto after = run_awaitable(fetch_all(client, range_get(url, 0, 999)));
    ASSERT_TRUE(after.has_value()) << after.error().text();
    EXPECT_EQ(after->second, pattern_bytes(0, 1000));

    std::vector<std::pair<int, std::uint64_t>> answers;
    for (const CdnLogEntry& entry : cdn.log()) answers.emplace_back(entry.status, entry.bytes);
    EXPECT_EQ(answers, (std::vector<std::pair<int, std::uint64_t>>{{206, 1000}, {c.status, c.bytes}, {206, 1000}}));
  }
}

}  // namespace
}  // namespace qs::testkit
