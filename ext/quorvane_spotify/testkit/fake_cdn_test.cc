#include "testkit/fake_cdn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "session/http/http_client.h"
#include "temporary_folder.h"
#include "test_certificates.h"
#include "testkit/curl_code.h"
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
struct LoopbackCdn {
  explicit LoopbackCdn(bool tls = true) : ca_file(certificates.ca_pem), cdn(tls ? &certificates : nullptr) {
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

}  // namespace
}  // namespace qs::testkit
