#include "session/http/http_client.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "fake_http_server.h"
#include "reserved_port.h"
#include "session/http/transport_failure.h"
#include "testkit/http_exchange.h"
#include "testkit/log_capture.h"
#include "testkit/run_awaitable.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using asio::experimental::awaitable_operators::operator||;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::HeaderList;
using quorvane::testing::RecordedRequest;
using quorvane::testing::ScriptedResponse;
using quorvane::testing::pattern_bytes;
using testkit::LogCapture;
using testkit::run_awaitable;

constexpr std::string_view kTarget = "brackmoor_core::http_client";
constexpr const char* kUserAgent = "Spotify/124200290 Win32/0 (brackmoor-024b167)";

HttpRequest get(std::string uri) {
  HttpRequest request;
  request.uri = std::move(uri);
  return request;
}

ScriptedResponse answer(int status, std::string reason, HeaderList headers = {}, std::string body = {}) {
  ScriptedResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

// A client whose 429 waits are recorded instead of slept; closed after
// `close_after` waits, so a call that would wait for ever ends.
struct RecordingClient {
  RecordingClient() = default;
  explicit RecordingClient(std::chrono::milliseconds floor) : rate_limit_floor(floor) {}

  std::vector<std::chrono::milliseconds> waits;
  std::size_t close_after = 100;
  std::chrono::milliseconds rate_limit_floor{1000};
  HttpClient client{[this] {
    HttpClientOptions options;
    options.rate_limit_floor = rate_limit_floor;
    options.sleeper = [this](std::chrono::milliseconds wait) -> asio::awaitable<void> {
      waits.push_back(wait);
      if (waits.size() >= close_after) client.close();
      co_return;
    };
    return options;
  }()};
};

TEST(HttpClientRequestBody, WaitsOutRetryAfterForRealOnce) {
  FakeHttpServer server;
  server.enqueue(answer(429, "Too Many Requests", {{"Retry-After", "1"}}));
  server.enqueue(answer(200, "OK", {}, "done"));
  LogCapture capture;
  HttpClient client;

  const auto started = std::chrono::steady_clock::now();
  Result<std::string> body = run_awaitable(client.request_body(get(server.url("/path?q=1"))));
  const auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(body.has_value()) << body.error().text();
  EXPECT_EQ(*body, "done");
  // The wait asked for, slept in real time: a second, not the next doubling.
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 2s);
  EXPECT_EQ(server.request_count(), 2u);
  const std::vector<std::string> expected = {"Requesting " + server.url("/path?q=1"),
                                             "Rate limited by service, retrying in 1 seconds..."};
  EXPECT_EQ(capture.messages(kTarget), expected);
}

struct RetryCase {
  const char* name;
  std::vector<HeaderList> answers_429;  // each answered with 429 before a 200
  std::vector<std::chrono::milliseconds> waits;
  std::optional<ErrorKind> failure;
  std::size_t requests;
  // When set, the first 429 names the instant this long after its case starts.
  std::optional<std::chrono::milliseconds> reset_ahead = std::nullopt;
};

TEST(HttpClientRequestBody, RetryTable) {
  const HeaderList one_second = {{"Retry-After", "1"}};
  const HeaderList no_wait = {{"Retry-After", "0"}};
  const RetryCase cases[] = {
      {"a given wait under a second waits a second, and no doubling follows",
       {no_wait},
       {1000ms, 1000ms},
       std::nullopt,
       3,
       800ms},
      {"retry-after 10 waits exactly 10 s", {{{"Retry-After", "10"}}}, {10000ms}, std::nullopt, 2},
      {"retry-after 0 waits a second", {no_wait}, {1000ms}, std::nullopt, 2},
      {"retry-after +3", {{{"Retry-After", "+3"}}}, {3000ms}, std::nullopt, 2},
      {"retry-after 1 ten times waits a second each time",
       std::vector<HeaderList>(10, one_second),
       std::vector<std::chrono::milliseconds>(10, 1000ms),
       std::nullopt,
       11},
      {"retry-after 0 again and again waits longer each time",
       {no_wait, no_wait, no_wait},
       {1000ms, 2000ms, 4000ms},
       std::nullopt,
       4},
      {"a given wait ends the doubling", {no_wait, no_wait, {{"Retry-After", "3"}}, no_wait},
       {1000ms, 2000ms, 3000ms, 1000ms},
       std::nullopt,
       5},
      {"retry-after 11 is not waited out", {{{"Retry-After", "11"}}}, {}, ErrorKind::kResourceExhausted, 1},
      {"429 without a wait", {{}}, {}, ErrorKind::kResourceExhausted, 1},
      {"first header decides", {{{"Retry-After", "1"}, {"X-RateLimit-Next", "later"}}}, {}, ErrorKind::kResourceExhausted, 1},
      {"retry-after -3", {{{"Retry-After", "-3"}}}, {}, ErrorKind::kResourceExhausted, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    RecordingClient recording;
    if (c.reset_ahead) {
      // Named once the row's server and client are up, so that a loaded
      // machine's set-up cannot leave the instant behind.
      const auto at = std::chrono::system_clock::now() + *c.reset_ahead;
      const auto at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
      server.enqueue(answer(429, "Too Many Requests", {{"Fastly-RateLimit-Reset", std::to_string(at_ms)}}));
    }
    for (const auto& headers : c.answers_429) server.enqueue(answer(429, "Too Many Requests", headers));
    server.enqueue(answer(200, "OK", {}, "payload"));
    Result<std::string> body = run_awaitable(recording.client.request_body(get(server.url())));
    EXPECT_EQ(recording.waits, c.waits);
    EXPECT_EQ(server.request_count(), c.requests);
    if (c.failure) {
      ASSERT_FALSE(body.has_value());
      EXPECT_EQ(body.error().kind(), *c.failure);
      EXPECT_EQ(body.error().error().text(), "Response status code: 429 Too Many Requests");
    } else {
      ASSERT_TRUE(body.has_value()) << body.error().text();
      EXPECT_EQ(*body, "payload");
    }
  }
}

// A floor of 0 would double to 0: it is taken as the least floor, so a
// service that asks for no wait is never asked in a tight loop.
TEST(HttpClientRequestBody, AFloorOfZeroStillWaits) {
  FakeHttpServer server;
  for (int i = 0; i < 3; ++i) server.enqueue(answer(429, "Too Many Requests", {{"Retry-After", "0"}}));
  server.enqueue(answer(200, "OK", {}, "payload"));
  RecordingClient recording(0ms);
  Result<std::string> body = run_awaitable(recording.client.request_body(get(server.url())));
  ASSERT_TRUE(body.has_value()) << body.error().text();
  EXPECT_EQ(recording.waits, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms}));
}

// A service that asks for no wait, again and again, beside a caller whose own
// limit is 3 s: a few requests, never a storm, and the call ends with that
// limit.
TEST(HttpClientRequestBody, AServiceAskingForNoWaitIsAskedAFewTimesUntilTheCallersLimit) {
  FakeHttpServer server;
  server.set_handler([](const RecordedRequest&) { return answer(429, "Too Many Requests", {{"Retry-After", "0"}}); });
  HttpClient client;
  auto limited = [](HttpClient& http, std::string url) -> asio::awaitable<bool> {
    asio::steady_timer limit(co_await asio::this_coro::executor, 3s);
    auto first = co_await (http.request_body(get(std::move(url))) || limit.async_wait(asio::use_awaitable));
    co_return first.index() == 1;
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_awaitable(limited(client, server.url()))) << "the call ended before its caller's limit";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3500ms);
  ::testing::Test::RecordProperty("requests", static_cast<int>(server.request_count()));
  EXPECT_LE(server.request_count(), 3u);
}

// A service that keeps answering 429: the call waits what it asks for (a
// floor that doubles when it asks for none) and gives up with the status, and
// a warning, once its waits would pass the client's patience.
TEST(HttpClientRequestBody, EndlessRateLimitingEndsTheCall) {
  const struct {
    const char* retry_after;
    std::vector<std::chrono::milliseconds> waits;
    const char* warning;
  } cases[] = {
      {"0", {1000ms, 2000ms, 4000ms, 8000ms, 10000ms}, "Rate limited by service, giving up after waiting 25 seconds"},
      {"1", std::vector<std::chrono::milliseconds>(30, 1000ms),
       "Rate limited by service, giving up after waiting 30 seconds"},
      {"10", {10000ms, 10000ms, 10000ms}, "Rate limited by service, giving up after waiting 30 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_after);
    FakeHttpServer server;
    server.set_handler([&c](const RecordedRequest&) {
      return answer(429, "Too Many Requests", {{"Retry-After", c.retry_after}});
    });
    LogCapture capture;
    RecordingClient recording;
    Result<std::string> body = run_awaitable(recording.client.request_body(get(server.url())));
    EXPECT_EQ(recording.waits, c.waits);
    EXPECT_EQ(server.request_count(), c.waits.size() + 1);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind(), ErrorKind::kResourceExhausted);
    EXPECT_EQ(body.error().error().text(), "Response status code: 429 Too Many Requests");
    std::vector<testkit::LogRecord> records = capture.records();
    std::erase_if(records, [](const testkit::LogRecord& record) { return record.target != kTarget; });
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, c.warning);
    EXPECT_EQ(records.back().level, LogLevel::kWarn);
  }
}

TEST(HttpClientRequestBody, RefusedWaitIsLoggedOnceAndTheRequestLineOncePerCall) {
  FakeHttpServer server;
  server.enqueue(answer(429, "Too Many Requests", {{"Retry-After", "11"}}));
  LogCapture capture;
  RecordingClient recording;
  Result<std::string> body = run_awaitable(recording.client.request_body(get(server.url())));
  ASSERT_FALSE(body.has_value());
  const std::vector<std::string> expected = {"Requesting " + server.url(),
                                             "Waiting 11 seconds would exceed 10 second limit"};
  EXPECT_EQ(capture.messages(kTarget), expected);
}

TEST(HttpClientRequestBody, StatusTable) {
  const struct {
    int status;
    std::optional<ErrorKind> failure;
    const char* text;
  } cases[] = {
      {200, std::nullopt, ""},
      {204, std::nullopt, ""},
      {206, std::nullopt, ""},
      {301, ErrorKind::kNotFound, "Response status code: 301 Moved Permanently"},
      {302, ErrorKind::kUnknown, "Response status code: 302 Found"},
      {404, ErrorKind::kNotFound, "Response status code: 404 Not Found"},
      {503, ErrorKind::kUnavailable, "Response status code: 503 Service Unavailable"},
      {599, ErrorKind::kUnknown, "Response status code: 599 <unknown status code>"},
  };
  FakeHttpServer server;
  HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.enqueue(answer(c.status, "Whatever", {}, c.status == 204 ? "" : "body"));
    Result<std::string> body = run_awaitable(client.request_body(get(server.url())));
    if (c.failure) {
      ASSERT_FALSE(body.has_value());
      EXPECT_EQ(body.error().kind(), *c.failure);
      EXPECT_EQ(body.error().error().text(), c.text);
    } else {
      ASSERT_TRUE(body.has_value()) << body.error().text();
      EXPECT_EQ(*body, c.status == 204 ? "" : "body");
    }
  }
}

TEST(HttpClientRequest, SendsItsOwnUserAgentAndOnlyTheCallersHeaders) {
  FakeHttpServer server;
  HttpClient client;
  HttpRequest request = get(server.url("/upload"));
  request.method = "POST";
  request.body = std::string("\0binary\xff", 8);
  request.headers = {{"user-agent", "mine/1.0"}, {"X-Empty", ""}, {"USER-AGENT", "other"}, {"X-Trace", "a b"}};
  EXPECT_EQ(client.user_agent(), kUserAgent);

  ASSERT_TRUE(run_awaitable(client.request_body(request)).has_value() == false);  // 404 from the fake
  ASSERT_EQ(server.request_count(), 1u);
  const RecordedRequest seen = server.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/upload");
  EXPECT_EQ(seen.body, request.body);
  EXPECT_EQ(seen.header_values("User-Agent"), std::vector<std::string>{kUserAgent});
  EXPECT_EQ(seen.header("X-Empty"), "");
  EXPECT_EQ(seen.header("X-Trace"), "a b");
  EXPECT_EQ(seen.header("Accept"), std::nullopt);
  EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen.header("Expect"), std::nullopt);
}

TEST(HttpClientRequest, RefusesControlBytesInHeadersAndBadNames) {
  FakeHttpServer server;
  HttpClient client;
  const HttpHeaders refused[] = {
      {{"X-Value", "a\r\nX-Injected: 1"}},
      {{"X-Value", "a\nb"}},
      {{"X-Value", std::string("a\0b", 3)}},
      {{"X-Value", "a\x01"}},
      {{"X-Value", "\x1F"}},
      {{"X-Value", "a\x7F"}},
      {{"Bad Name", "x"}},
      {{"", "x"}},
      {{"X-Colon:", "x"}},
  };
  for (const auto& headers : refused) {
    SCOPED_TRACE(headers[0].first + "=" + headers[0].second);
    HttpRequest request = get(server.url());
    request.headers = headers;
    Result<PendingResponse> pending = client.request(request);
    ASSERT_FALSE(pending.has_value());
    EXPECT_EQ(pending.error().kind(), ErrorKind::kInvalidArgument);
  }
  HttpRequest bad_method = get(server.url());
  bad_method.method = "GET /x HTTP/1.1\r\n";
  EXPECT_FALSE(client.request(bad_method).has_value());
  EXPECT_EQ(server.request_count(), 0u);

  // Tab and bytes above 0x7F pass unchanged.
  HttpRequest accepted = get(server.url());
  accepted.headers = {{"X-Tab", "a\tb"}, {"X-Latin", "caf\xC3\xA9 \xFF"}};
  EXPECT_FALSE(run_awaitable(client.request_body(accepted)).has_value());  // 404 from the fake
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("X-Tab"), "a\tb");
  EXPECT_EQ(server.requests()[0].header("X-Latin"), "caf\xC3\xA9 \xFF");
}

TEST(HttpClientRequest, IgnoresProxyVariablesOfTheEnvironment) {
  FakeHttpServer server;
  // Every request would fail if one of these were honoured (nothing listens on port 9).
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "https_proxy"})
    setenv(name, "http://127.0.0.1:9", 1);
  server.enqueue(answer(200, "OK", {}, "direct"));
  HttpClient client;
  Result<std::string> body = run_awaitable(client.request_body(get(server.url())));
  ASSERT_TRUE(body.has_value()) << body.error().text();
  EXPECT_EQ(*body, "direct");
}

TEST(HttpClientRequest, DomainBudgetIsSharedByTheLastTwoLabels) {
  FakeHttpServer server;
  std::chrono::steady_clock::time_point now{};
  HttpClientOptions options;
  options.monotonic_clock = [&now] { return now; };
  const std::string port = std::to_string(server.port());
  for (const char* host : {"a.example.test", "b.example.test", "other.test"})
    options.resolve.push_back(std::string(host) + ":" + port + ":127.0.0.1");
  HttpClient client(options);
  auto url = [&](const char* host) { return "http://" + std::string(host) + ":" + port + "/"; };

  for (int i = 0; i < 300; ++i) {
    const char* host = i % 2 == 0 ? "a.example.test" : "b.example.test";
    ASSERT_TRUE(client.request(get(url(host))).has_value()) << i;  // charged, dropped unsent
  }
  Result<PendingResponse> refused = client.request(get(url("b.example.test")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kResourceExhausted);
  EXPECT_EQ(refused.error().error().text(), "rate limited for at least another 0 seconds");
  EXPECT_TRUE(client.request(get(url("other.test"))).has_value());

  now += 100ms;
  server.set_handler([](const RecordedRequest& request) {
    return request.target == "/final" ? answer(200, "OK", {}, "again") : answer(404, "Not Found");
  });
  Result<std::string> body = run_awaitable(client.request_body(get(url("a.example.test") + "final")));
  ASSERT_TRUE(body.has_value()) << body.error().text();
  EXPECT_EQ(*body, "again");
  EXPECT_EQ(server.request_count(), 1u);  // none of the dropped ones went out
}

TEST(HttpClientRequest, RangeRequestAnsweredByTheFakeContentServer) {
  FakeHttpServer server;
  const std::string resource = pattern_bytes(0, 5000);
  server.set_handler([&resource](const RecordedRequest& request) {
    return FakeHttpServer::range_response(resource, request);
  });
  HttpClient client;
  HttpRequest request = get(server.url("/audio"));
  request.headers = {{"Range", "bytes=1000-1999"}};
  auto result = run_awaitable(testkit::fetch_all(client, request));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->first.status, 206);
  EXPECT_EQ(result->first.version, HttpVersion::kHttp11);
  ASSERT_NE(find_header(result->first.headers, "content-range"), nullptr);
  EXPECT_EQ(*find_header(result->first.headers, "content-range"), "bytes 1000-1999/5000");
  EXPECT_EQ(result->second, resource.substr(1000, 1000));
}

TEST(HttpClientRequest, StreamsA64MiBBodyWithBoundedMemory) {
  constexpr std::uint64_t kSize = 64ull << 20;
  constexpr std::size_t kLimit = 256 * 1024;
  FakeHttpServer server;
  ScriptedResponse large;
  large.pattern_length = kSize;
  server.enqueue(large);
  HttpClientOptions options;
  options.body_buffer_limit = kLimit;
  HttpClient client(options);

  auto stream = [&]() -> asio::awaitable<Result<std::size_t>> {
    PendingResponse pending = QS_CO_TRY(client.request(get(server.url("/large"))));
    QS_CO_TRY_ASSIGN(HttpResponse response, co_await pending.response());
    asio::steady_timer pause(co_await asio::this_coro::executor);
    std::uint64_t received = 0;
    for (int pieces = 0;; ++pieces) {
      QS_CO_TRY_ASSIGN(std::string piece, co_await response.body.read());
      if (piece.empty()) break;
      if (piece != pattern_bytes(received, piece.size())) co_return fail(Error(ErrorKind::kDataLoss, "bytes differ"));
      received += piece.size();
      if (pieces < 3) {  // a slow reader at first, so that the transfer must pause
        pause.expires_after(50ms);
        co_await pause.async_wait(asio::use_awaitable);
      }
    }
    if (received != kSize) co_return fail(Error(ErrorKind::kDataLoss, "short body"));
    co_return response.body.peak_buffered();
  };
  Result<std::size_t> peak = run_awaitable(stream(), 60s);
  ASSERT_TRUE(peak.has_value()) << peak.error().text();
  EXPECT_GE(*peak, kLimit);                     // the reader fell behind and the transfer paused
  EXPECT_LE(*peak, kLimit + 128 * 1024);  // ... and never held more than one receive buffer past it
}

TEST(HttpClientRequest, CutBodyFailsTheRead) {
  FakeHttpServer server;
  ScriptedResponse cut;
  cut.pattern_length = 100000;
  cut.cut_after = 5000;
  server.enqueue(cut);
  HttpClient client;
  Result<std::string> body = run_awaitable(client.request_body(get(server.url())));
  ASSERT_FALSE(body.has_value());
  // A body cut short passes with time: a later request may get all of it.
  EXPECT_EQ(body.error().kind(), ErrorKind::kUnavailable) << body.error().text();
  EXPECT_TRUE(passes_with_time(body.error())) << body.error().text();
}

// A server that takes the request and never answers: the request fails as
// timed out once the transfer has stalled for the low-speed time, rather than
// holding its caller for ever.
TEST(HttpClientRequest, AServerThatNeverAnswersFailsTheRequestAsTimedOut) {
  FakeHttpServer server;
  ScriptedResponse stalled = answer(200, "OK", {}, "late");
  stalled.hold = std::make_shared<quorvane::testing::AnswerGate>();
  server.enqueue(stalled);
  HttpClientOptions options;
  options.low_speed_time = 1s;
  HttpClient client(options);
  Result<std::string> body = run_awaitable(client.request_body(get(server.url())), 60s);
  stalled.hold->open();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind(), ErrorKind::kDeadlineExceeded) << body.error().text();
  EXPECT_TRUE(passes_with_time(body.error())) << body.error().text();
}

TEST(HttpClientRequest, RefusedConnectionIsUnavailable) {
  const quorvane::testing::ReservedPort refusing;  // nothing listens on it
  HttpClient client;
  Result<std::string> body =
      run_awaitable(client.request_body(get("http://127.0.0.1:" + std::to_string(refusing.port()) + "/")));
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind(), ErrorKind::kUnavailable) << body.error().text();
  EXPECT_TRUE(passes_with_time(body.error())) << body.error().text();
}

// A fresh connection is never a pooled one, though an idle connection to the
// same server waits in the pool; later requests may reuse either.
TEST(HttpClientRequest, AFreshConnectionIsNeverAPooledOne) {
  FakeHttpServer server;
  server.set_handler([](const RecordedRequest&) { return answer(200, "OK", {}, "body"); });
  HttpClient client;
  struct Step {
    bool fresh;
    std::size_t connections;  // accepted by the server once the answer is read
  };
  const Step steps[] = {{false, 1}, {false, 1}, {true, 2}, {false, 2}, {true, 3}};
  for (const Step& step : steps) {
    HttpRequest request = get(server.url("/"));
    request.fresh_connection = step.fresh;
    Result<std::string> body = run_awaitable(client.request_body(request));
    ASSERT_TRUE(body.has_value()) << body.error().text();
    EXPECT_EQ(server.connection_count(), step.connections);
  }
}

TEST(HttpClientRequestBody, CloseEndsA429Wait) {
  FakeHttpServer server;
  server.enqueue(answer(429, "Too Many Requests", {{"Retry-After", "10"}}));
  HttpClient client;
  asio::io_context io;
  auto future = asio::co_spawn(io, client.request_body(get(server.url())), asio::use_future);
  std::thread closer([&] {
    // Close once the 429 has been answered and the wait has begun.
    for (int i = 0; i < 500 && server.request_count() == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    client.close();
  });
  io.run_for(8s);  // shorter than the wait the 429 asks for: only the close ends it
  closer.join();
  // The future is set from asio's system executor, just after the io_context ends.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  Result<std::string> body = future.get();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind(), ErrorKind::kCancelled);
}

TEST(HttpClientRequest, InvalidProxySettingFailsEveryRequest) {
  HttpClient client(std::optional<std::string>("socks5://proxy.example"));
  for (int i = 0; i < 2; ++i) {
    Result<PendingResponse> pending = client.request(get("http://127.0.0.1:9/"));
    ASSERT_FALSE(pending.has_value());
    EXPECT_EQ(pending.error().kind(), ErrorKind::kInvalidArgument);
    EXPECT_EQ(pending.error().error().text(), "No port number in the URL");
  }
}

TEST(HttpClientRequest, NothingIsSentBeforeTheFirstAwait) {
  FakeHttpServer server;
  server.enqueue(answer(200, "OK", {}, "late"));
  HttpClient client;
  Result<PendingResponse> pending = client.request(get(server.url("/lazy")));
  ASSERT_TRUE(pending.has_value()) << pending.error().text();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.request_count(), 0u);

  auto fetch = [](PendingResponse request) -> asio::awaitable<Result<std::string>> {
    QS_CO_TRY_ASSIGN(HttpResponse response, co_await request.response());
    co_return co_await response.body.read_all();
  };
  Result<std::string> body = run_awaitable(fetch(std::move(*pending)));
  ASSERT_TRUE(body.has_value()) << body.error().text();
  EXPECT_EQ(*body, "late");
  EXPECT_EQ(server.request_count(), 1u);
}

// Answers with a head after `head_delay`, then 1 KiB of body every 20 ms for
// at most 10 s; `gone` is set once a write finds the client gone.
FakeHttpServer::RawHandler trickling_answer(std::chrono::milliseconds head_delay, std::atomic<bool>& gone) {
  return [head_delay, &gone](quorvane::testing::RawConnection& connection,
                             const RecordedRequest&) -> asio::awaitable<void> {
    co_await connection.pause(head_delay);
    bool open = co_await connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
    for (int piece = 0; open && piece < 500; ++piece) {
      co_await connection.pause(20ms);
      open = co_await connection.write(std::string(1024, 'x'));
    }
    gone = !open;
  };
}

bool becomes_true(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag; ++i) std::this_thread::sleep_for(10ms);
  return flag;
}

// Waits until the server has the request, so that a cancellation finds it in flight.
void wait_for_request(const FakeHttpServer& server) {
  for (int i = 0; i < 500 && server.request_count() == 0; ++i) std::this_thread::sleep_for(10ms);
}

// The wait a cancellation reaches: the head's, or a body read's once the head is there.
enum class Waiting { kHead, kBody };

// The request's head, or with `Waiting::kBody` its head and then its whole body.
asio::awaitable<Result<std::string>> head_or_body(HttpClient& client, std::string url, Waiting waiting) {
  QS_CO_TRY_ASSIGN(PendingResponse pending, client.request(get(std::move(url))));
  QS_CO_TRY_ASSIGN(HttpResponse response, co_await pending.response());
  if (waiting == Waiting::kHead) co_return std::string("head");
  co_return co_await response.body.read_all();
}

TEST(HttpClientCancellation, ACancelledWaitEndsWithCancelledAndStopsTheTransfer) {
  for (const Waiting waiting : {Waiting::kHead, Waiting::kBody}) {
    SCOPED_TRACE(waiting == Waiting::kHead ? "head" : "body");
    FakeHttpServer server;
    std::atomic<bool> gone = false;
    server.set_raw_handler(trickling_answer(waiting == Waiting::kHead ? 3s : 0ms, gone));
    HttpClient client;
    asio::io_context io;
    asio::cancellation_signal signal;
    std::optional<Result<std::string>> outcome;
    asio::co_spawn(io, head_or_body(client, server.url(), waiting),
                   asio::bind_cancellation_slot(signal.slot(), [&outcome](std::exception_ptr, Result<std::string> r) {
                     outcome.emplace(std::move(r));
                   }));
    std::thread canceller([&] {
      wait_for_request(server);
      asio::post(io, [&signal] { signal.emit(asio::cancellation_type::terminal); });
    });
    io.run_for(5s);
    canceller.join();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().kind(), ErrorKind::kCancelled);
    EXPECT_TRUE(becomes_true(gone));
  }
}

TEST(HttpClientCancellation, ATimeLimitThatWinsEndsTheExchange) {
  FakeHttpServer server;
  std::atomic<bool> gone = false;
  server.set_raw_handler(trickling_answer(0ms, gone));
  HttpClient client;
  auto limited = [](HttpClient& http, std::string url) -> asio::awaitable<Result<std::string>> {
    QS_CO_TRY_ASSIGN(PendingResponse pending, http.request(get(std::move(url))));
    QS_CO_TRY_ASSIGN(HttpResponse response, co_await pending.response());
    asio::steady_timer limit(co_await asio::this_coro::executor, 300ms);
    auto first = co_await (response.body.read_all() || limit.async_wait(asio::use_awaitable));
    if (first.index() == 0) co_return fail(Error(ErrorKind::kInternal, "the body beat its time limit"));
    // The exchange has ended: a later read does not wait.
    co_return co_await response.body.read();
  };
  Result<std::string> later = run_awaitable(limited(client, server.url()));
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().kind(), ErrorKind::kCancelled) << later.error().text();
  EXPECT_TRUE(becomes_true(gone));
}

// A transport of its own with one exchange to a server that holds its head
// back for 3 s, then trickles the body; `gone` once the server finds the client gone.
struct HeldBackExchange {
  HeldBackExchange() { server.set_raw_handler(trickling_answer(3s, gone)); }

  void start() {
    Result<std::unique_ptr<HttpTransport>> made = HttpTransport::create({});
    ASSERT_TRUE(made.has_value()) << made.error().text();
    transport = std::move(*made);
    Result<std::shared_ptr<HttpExchange>> prepared = transport->prepare(get(server.url()));
    ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
    exchange = std::move(*prepared);
    exchange->start();
  }

  std::atomic<bool> gone = false;  // outlives the server, whose handler sets it
  FakeHttpServer server;
  std::unique_ptr<HttpTransport> transport;
  std::shared_ptr<HttpExchange> exchange;
};

TEST(HttpClientCancellation, ExchangeCancelFromAnotherThreadEndsAPendingWait) {
  HeldBackExchange held;
  ASSERT_NO_FATAL_FAILURE(held.start());
  std::thread canceller([&held] {
    wait_for_request(held.server);
    held.exchange->cancel();
  });
  Result<HttpResponseHead> head = run_awaitable(held.exchange->head());
  canceller.join();
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind(), ErrorKind::kCancelled);
  EXPECT_TRUE(becomes_true(held.gone));
}

// The caller's io_context goes while a coroutine waits on an exchange, as a
// client's runtime may stop before its transport: the wait goes with the
// context's own pending work, and the exchange's later end, on the transport's
// thread, reaches nothing of the context.
TEST(HttpClientCancellation, AWaitGoesWithItsContextAndALaterEndReachesNothingOfIt) {
  HeldBackExchange held;
  ASSERT_NO_FATAL_FAILURE(held.start());
  auto frame_alive = std::make_shared<bool>(false);
  {
    asio::io_context io;
    auto wait_for_head = [](std::shared_ptr<HttpExchange> waited, std::shared_ptr<bool> alive) -> asio::awaitable<void> {
      *alive = true;
      const std::shared_ptr<void> on_exit(nullptr, [alive](void*) { *alive = false; });
      (void)co_await waited->head();
    };
    asio::co_spawn(asio::make_strand(io), wait_for_head(held.exchange, frame_alive), asio::detached);
    io.poll();  // runs the coroutine up to its wait for the head
    ASSERT_TRUE(*frame_alive);
  }
  EXPECT_FALSE(*frame_alive) << "the waiting coroutine outlived its io_context";
  wait_for_request(held.server);
  held.exchange->cancel();   // wakes whatever waits, from this thread
  held.transport.reset();    // and the worker ends the transfer
  EXPECT_TRUE(becomes_true(held.gone));
}

// The owner of a request drops it from another thread while its answer is
// awaited: the wait ends with Cancelled and the transfer stops.
TEST(HttpClientCancellation, APendingResponsesCancelEndsItsWaitAndTheTransfer) {
  FakeHttpServer server;
  std::atomic<bool> gone = false;
  server.set_raw_handler(trickling_answer(3s, gone));
  HttpClient client;
  Result<PendingResponse> pending = client.request(get(server.url()));
  ASSERT_TRUE(pending.has_value()) << pending.error().text();
  auto head = [](PendingResponse request) -> asio::awaitable<Result<std::string>> {
    QS_CO_TRY_ASSIGN(HttpResponse response, co_await request.response());
    co_return std::string("head");
  };
  std::thread canceller([&server, &pending] {
    wait_for_request(server);
    pending->cancel();
  });
  Result<std::string> answered = run_awaitable(head(*pending));
  canceller.join();
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(answered.error().kind(), ErrorKind::kCancelled);
  EXPECT_TRUE(becomes_true(gone));
}

}  // namespace
}  // namespace qs
