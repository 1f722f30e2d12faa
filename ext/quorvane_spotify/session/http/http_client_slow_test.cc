// The waits of request_body slept in real time, as a service meets them.
#include "session/http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_http_server.h"
#include "testkit/run_awaitable.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::RecordedRequest;
using quorvane::testing::ScriptedResponse;

// "Retry-After: 1" ten times, then the answer: asked again each second, so
// the answer comes ten seconds on, not after waits that grew.
TEST(HttpClientRealWaits, TenOneSecondWaitsAreAnsweredWithinTwelveSeconds) {
  FakeHttpServer server;
  ScriptedResponse limited;
  limited.status = 429;
  limited.reason = "Too Many Requests";
  limited.headers = {{"Retry-After", "1"}};
  for (int i = 0; i < 10; ++i) server.enqueue(limited);
  ScriptedResponse done;
  done.body = "done";
  server.enqueue(done);
  HttpClient client;
  HttpRequest request;
  request.uri = server.url();

  const auto started = std::chrono::steady_clock::now();
  Result<std::string> body = testkit::run_awaitable(client.request_body(request), 60s);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ::testing::Test::RecordProperty(
      "answered_after_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

  ASSERT_TRUE(body.has_value()) << body.error().text();
  EXPECT_EQ(*body, "done");
  EXPECT_GE(elapsed, 10s);
  EXPECT_LT(elapsed, 12s);
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 11u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const auto gap = requests[i].received_at - requests[i - 1].received_at;
    EXPECT_GE(gap, 1s) << i;
    EXPECT_LT(gap, 1500ms) << i;
  }
}

}  // namespace
}  // namespace qs
