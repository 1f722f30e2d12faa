#include "testkit/fake_cdn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "session/http/http_client.h"
#include "temporary_folder.h"
#include "test_certificates.h"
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

TEST(FakeCdn, ServesRangesOverTlsToAClientThatTrustsTheTestAuthority) {
  const TestCertificates certificates = TestCertificates::generate();
  const TemporaryFile ca_file(certificates.ca_pem);
  FakeCdn cdn(&certificates);
  const std::string url = cdn.add_file("/audio/1", pattern_bytes(0, kFileSize));
  EXPECT_TRUE(url.starts_with("https://127.0.0.1:")) << url;
  HttpClientOptions options;
  options.ca_file = ca_file.path();
  HttpClient client(options);

  auto result = run_awaitable(fetch_all(client, range_get(url, 1000, 1999)));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  const auto& [head, body] = *result;
  EXPECT_EQ(head.status, 206);
  const std::string* content_range = find_header(head.headers, "Content-Range");
  ASSERT_NE(content_range, nullptr);
  EXPECT_EQ(*content_range, "bytes 1000-1999/100000");
  EXPECT_EQ(body, pattern_bytes(1000, 1000));
  ASSERT_EQ(cdn.log().size(), 1u);
  EXPECT_EQ(cdn.log()[0].bytes, 1000u);
}

}  // namespace
}  // namespace qs::testkit
