/*
 * Drives spclient_request against a fake service, with a fresh session fixture per case, and
 * inspects the recorded requests. The cases cover how the query and headers are built, caller
 * headers, a client token that cannot be had, header values that are refused, the retry count and
 * host changes, errors that end a request at once, sharing tokens and host between threads, and a
 * time limit that stops a running transfer. Access-point resolves reach the fake service as GET
 * requests for "/", which is what resolves() counts.
 */
#include "session/spclient/spclient_request.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "testkit/fake_spclient.h"
#include "testkit/fake_tokens.h"
#include "testkit/log_capture.h"
#include "testkit/session_fixture.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testkit::RecordedRequest;
using testkit::ScriptedResponse;

constexpr std::string_view kPath = "/api/thing";

struct ApiFixture {
  ApiFixture() { testkit::prepare_spclient_session(fixture.service, *fixture.session); }
  Result<std::string> request(std::string method, std::string endpoint, HttpHeaders headers = {},
                              std::string body = {}, RequestOptions options = {}) {
    return fixture.runtime.run(spclient_request(*fixture.session, std::move(method), std::move(endpoint),
                                                std::move(headers), std::move(body), std::move(options)));
  }
  std::vector<RecordedRequest> sent(std::string_view method = "GET") const {
    return fixture.service.requests(method, kPath);
  }
  std::size_t resolves() const { return fixture.service.count("GET", "/"); }
  testkit::SessionFixture fixture;
};

// Each case gives the options and inputs passed in, and the target, content-length and body that
// must arrive. NO_METRICS_AND_SALT leaves out both query additions.
struct QueryCase {
  std::string name;
  std::string method;
  std::string endpoint;
  RequestOptions options;
  std::string country;
  std::string body;
  HttpHeaders headers;
  // The received target; "<salt>" stands for any unsigned 32-bit number.
  std::string target;
  std::string content_length;
  std::string received_body;
};

const QueryCase kQueryCases[] = {
    {"no query", "GET", "/api/thing", {}, "SE", "", {}, "/api/thing?product=0&country=SE&salt=<salt>", "0", ""},
    {"a query", "GET", "/api/thing?x=1", {}, "SE", "", {}, "/api/thing?x=1&product=0&country=SE&salt=<salt>", "0",
     ""},
    {"no metrics and salt", "GET", "/api/thing?x=1", NO_METRICS_AND_SALT, "SE", "", {}, "/api/thing?x=1", "0", ""},
    {"product already there", "GET", "/api/thing?product=0", {}, "SE", "", {}, "/api/thing?product=0&salt=<salt>",
     "0", ""},
    {"salt already there", "GET", "/api/thing?salt=5", {}, "SE", "", {},
     "/api/thing?salt=5&product=0&country=SE", "0", ""},
    {"country not yet known", "GET", "/api/thing", {}, "", "", {}, "/api/thing?product=0&country=&salt=<salt>", "0",
     ""},
    {"metrics only", "GET", "/api/thing", {true, false, std::nullopt}, "SE", "", {},
     "/api/thing?product=0&country=SE", "0", ""},
    {"a body", "POST", "/api/thing", NO_METRICS_AND_SALT, "SE", "abc", {}, "/api/thing", "3", "abc"},
    {"the caller's content-length replaces ours", "POST", "/api/thing", NO_METRICS_AND_SALT, "SE", "abcd",
     {{"Content-Length", "2"}}, "/api/thing", "2", "ab"},
};

TEST(SpClientRequest, BuildsQueryAndHeaders) {
  for (const auto& c : kQueryCases) {
    SCOPED_TRACE(c.name);
    ApiFixture api;
    api.fixture.session->set_country(c.country);
    testkit::spclient_route(api.fixture.service, c.method, std::string(kPath), testkit::answer_bytes("answer"));
    Result<std::string> body = api.request(c.method, c.endpoint, c.headers, c.body, c.options);
    ASSERT_TRUE(body.has_value()) << body.error().text();
    EXPECT_EQ(*body, "answer");
    const auto sent = api.sent(c.method);
    ASSERT_EQ(sent.size(), 1u);
    // Escapes each '?' and turns the placeholder into a digit pattern, so "/a?salt=<salt>" becomes
    // "/a\?salt=[0-9]{1,10}".
    const std::string pattern =
        std::regex_replace(std::regex_replace(c.target, std::regex(R"([?])"), R"(\?)"), std::regex("<salt>"),
                           "[0-9]{1,10}");
    EXPECT_TRUE(std::regex_match(sent[0].target, std::regex(pattern))) << sent[0].target;
    // header_values lists every value of the header, so a one-element list shows that the caller's
    // content-length replaced the built-in one instead of adding a second.
    EXPECT_EQ(sent[0].header_values("content-length"), std::vector<std::string>{c.content_length});
    EXPECT_EQ(sent[0].body, c.received_body);
    // Both tokens arrive exactly once on each request.
    EXPECT_EQ(sent[0].header_values("authorization"),
              std::vector<std::string>{"Bearer " + std::string(testkit::kGrantedBearer)});
    EXPECT_EQ(sent[0].header_values("client-token"), std::vector<std::string>{std::string(testkit::kGrantedClientToken)});
  }
}

TEST(SpClientRequest, CallerHeadersReachTheService) {
  ApiFixture api;
  testkit::spclient_route(api.fixture.service, "GET", std::string(kPath), testkit::answer_bytes(""));
  ASSERT_TRUE(api.request("GET", std::string(kPath), {{"accept", "application/json"}}).has_value());
  EXPECT_EQ(api.sent()[0].header("accept"), "application/json");
}

TEST(SpClientRequest, GoesOnWithoutAClientTokenItCannotGet) {
  ApiFixture api;
  // The first grant, taken by login5, is stale at once; the route then fails.
  api.fixture.service.enqueue("POST", std::string(testkit::kClientTokenPath),
                              testkit::protobuf_response(testkit::client_token_granted("short-lived", 0)));
  // Every later client-token request fails with 503, so no try gets a client token.
  api.fixture.service.route("POST", std::string(testkit::kClientTokenPath), testkit::answer_status(503));
  // The first exchange fails with 503, so a second try follows and asks for the client token
  // again.
  api.fixture.service.enqueue("GET", std::string(kPath), testkit::protobuf_response("", 503));
  testkit::spclient_route(api.fixture.service, "GET", std::string(kPath), testkit::answer_bytes("ok"));
  testkit::LogCapture log;
  Result<std::string> body = api.request("GET", std::string(kPath));
  ASSERT_TRUE(body.has_value()) << body.error().text();
  const auto sent = api.sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) EXPECT_FALSE(request.header("client-token").has_value());
  std::size_t warnings = 0;
  for (const auto& record : log.records()) {
    if (record.target == "brackmoor_core::spclient" && record.level == LogLevel::kWarn) {
      EXPECT_TRUE(record.message.starts_with("Unable to get client token: "));
      EXPECT_TRUE(record.message.ends_with(" Trying to continue without..."));
      ++warnings;
    }
  }
  // There is one warning per try, since the failing client token is asked for again on each of the
  // two tries.
  EXPECT_EQ(warnings, 2u);
}

TEST(SpClientRequest, RefusesATokenThatCannotBeAHeaderValue) {
  struct TokenCase {
    std::string name;
    std::vector<std::pair<std::string_view, std::string>> answers;  // queued ahead of the token routes
  };
  const TokenCase cases[] = {
      {"bearer", {{testkit::kLoginPath, testkit::login_ok("bearer\r\nx-injected: 1", 3600)}}},
      // Login5 takes a good client token that is stale at once; the next is bad.
      {"client token",
       {{testkit::kClientTokenPath, testkit::client_token_granted("good", 0)},
        {testkit::kClientTokenPath, testkit::client_token_granted("client\x01token", 3600)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiFixture api;
    for (const auto& [path, answer] : c.answers) {
      api.fixture.service.enqueue("POST", std::string(path), testkit::protobuf_response(answer));
    }
    testkit::spclient_route(api.fixture.service, "GET", std::string(kPath), testkit::answer_bytes("ok"));
    Result<std::string> body = api.request("GET", std::string(kPath));
    // The bad value is refused before any exchange, so the request fails with InvalidArgument and
    // nothing reaches the API path.
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind(), ErrorKind::kInvalidArgument);
    EXPECT_TRUE(api.sent().empty());
  }
}

TEST(SpClientRequest, RetriesTransientFailuresOnNewHosts) {
  ApiFixture api;
  // Every API exchange answers 503, which maps to a kind that is tried again.
  testkit::spclient_route(api.fixture.service, "GET", std::string(kPath), testkit::answer_status(503));
  testkit::LogCapture log(LogLevel::kDebug);
  Result<std::string> body = api.request("GET", std::string(kPath));
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind(), ErrorKind::kUnavailable);
  // Ten tries is the strategy's try_times.
  EXPECT_EQ(api.sent().size(), 10u);
  // One spclient host per answer: the first try and tries 4, 7 and 10 resolve.
  std::string order;
  for (const auto& request : api.fixture.service.all_requests()) {
    if (request.target.starts_with("/?")) order += 'R';
    if (testkit::target_path(request.target) == kPath) order += 'A';
  }
  EXPECT_EQ(order, "RAAARAAARAAARA");
  std::size_t retries = 0, resolved = 0;
  for (const auto& message : log.messages("brackmoor_core::spclient")) {
    if (message.starts_with("Error was: Err(Error { kind: Unavailable")) ++retries;
    if (message == "Resolved \"" + api.fixture.service.authority() + "\" as spclient access point") ++resolved;
  }
  // There is one debug line for each try that is followed by another, so nine for ten tries, and
  // one info line for each resolve.
  EXPECT_EQ(retries, 9u);
  EXPECT_EQ(resolved, 4u);
}

TEST(SpClientRequest, EndsAtOnceOnOtherFailures) {
  const std::pair<int, ErrorKind> cases[] = {{404, ErrorKind::kNotFound}, {502, ErrorKind::kUnknown}};
  for (const auto& [status, kind] : cases) {
    SCOPED_TRACE(status);
    ApiFixture api;
    testkit::spclient_route(api.fixture.service, "GET", std::string(kPath), testkit::answer_status(status));
    Result<std::string> body = api.request("GET", std::string(kPath));
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind(), kind);
    // 404 and 502 map to kinds that are not tried again, so the request makes only one exchange
    // and one resolve.
    EXPECT_EQ(api.sent().size(), 1u);
    EXPECT_EQ(api.resolves(), 1u);
  }
}

TEST(SpClientRequest, KeepsTokensAndHostAcrossConcurrentRequests) {
  ApiFixture api;
  testkit::spclient_route(api.fixture.service, "GET", std::string(kPath), testkit::answer_bytes("ok"));
  // The first request takes the tokens; the rest run from several threads.
  ASSERT_TRUE(api.request("GET", std::string(kPath)).has_value());
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (!api.request("GET", std::string(kPath)).has_value()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // One warm-up request plus four threads of five requests each gives 1 + 4 × 5 = 21.
  EXPECT_EQ(api.sent().size(), 21u);
  // The tokens and host fetched by the warm-up request are reused by every later request, from
  // every thread.
  EXPECT_EQ(api.fixture.service.count("POST", testkit::kLoginPath), 1u);
  EXPECT_EQ(api.fixture.service.count("POST", testkit::kClientTokenPath), 1u);
  EXPECT_EQ(api.resolves(), 1u);
}

asio::awaitable<Result<std::string>> limited_request(Session session, std::chrono::milliseconds limit) {
  using asio::experimental::awaitable_operators::operator||;
  // The timer takes the coroutine's own executor, so both branches of || run on it.
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // asio's || resumes when the first branch finishes and cancels the other. Index 0 means the
  // request finished first; when the timer wins, the request's Cancelled result is dropped in
  // favour of the time-limit error.
  auto first = co_await (spclient_request(session, "GET", std::string(kPath), {}, {}) ||
                         timer.async_wait(asio::use_awaitable));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return fail(Error(ErrorKind::kDeadlineExceeded, "time limit"));
}

TEST(SpClientRequest, ATimeLimitEndsTheRequestAndItsTransfer) {
  ApiFixture api;
  // Tokens and host first, so that the limit covers the exchange alone.
  testkit::spclient_route(api.fixture.service, "GET", std::string(kPath), testkit::answer_bytes("ok"));
  ASSERT_TRUE(api.request("GET", std::string(kPath)).has_value());
  // The answer comes at the pace of a 5 s one but would last ten minutes, longer
  // than the test may run: only the limit ends the exchange.
  testkit::ScriptedResponse endless = testkit::slow_response(5s);
  // Only the length grows; the answer keeps the pace of the 5 s one.
  endless.pattern_length = *endless.pattern_length * 120;
  api.fixture.service.enqueue("GET", std::string(kPath), endless);
  const auto started = std::chrono::steady_clock::now();
  Result<std::string> body = api.fixture.runtime.run(limited_request(*api.fixture.session, 100ms));
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().error().text(), "time limit");
  // The limit, not an early failure, ended the request.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  // The in-flight count falling to zero shows that the transfer itself stopped, not just the
  // coroutine waiting on it.
  EXPECT_TRUE(testkit::eventually([&] { return api.fixture.service.in_flight(kPath) == 0; }, 60s));
  // The two requests are the warm-up and the limited one, so the cancelled request made no further
  // try.
  EXPECT_EQ(api.sent().size(), 2u);
}

TEST(SpClientRequest, QuerySeparator) {
  EXPECT_EQ(next_query_separator("https://h:1/a"), "?");
  EXPECT_EQ(next_query_separator("https://h:1/a?b"), "&");
}

}  // namespace
}  // namespace qs
