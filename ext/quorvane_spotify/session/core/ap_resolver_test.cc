/*
 * Tests ApResolver against a fake resolve service: the order in which endpoints come out, when a
 * new request is made, how failed or partial answers fall back, and how the port filter narrows
 * the access points. Each case builds a fresh ResolverFixture, whose session points at the fake
 * service and carries its own fallback hosts. Each resolve call runs to completion on the test
 * runtime before the test looks at its result, so request counts and log lines are read in a fixed
 * order.
 */
#include "session/core/ap_resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/fake_service.h"
#include "testkit/log_capture.h"
#include "testkit/session_runtime.h"

namespace qs {
namespace {

using testkit::FakeService;
using testkit::LogCapture;
using testkit::ScriptedResponse;
using testkit::TestRuntime;

// Log target of the resolver's lines; the fallback test keeps only captured lines under it.
constexpr const char* kApResolve = "brackmoor_core::apresolve";

struct ResolverFixture {
  // A test passes its own config only to set a proxy or a fixed access-point port.
  explicit ResolverFixture(SessionConfig config = SessionConfig::default_config()) {
    SessionOptions options;
    options.endpoints = service.endpoints();
    // Fallback hosts that no scripted answer uses, so a fallback result can be told apart from a
    // resolved one.
    options.endpoints.fallback_accesspoint = "ap-fallback:443";
    options.endpoints.fallback_dealer = "dealer-fallback:443";
    options.endpoints.fallback_spclient = "spclient-fallback:443";
    options.http = service.http_options();
    // Kept in an optional so a case can drop the session and build another with different options.
    session.emplace(Session::create(std::move(config), nullptr, runtime.runtime(), std::move(options)));
  }

  // Drives the resolve coroutine on the test runtime until it finishes and returns its result.
  Result<ApEndpoint> resolve(std::string kind) { return runtime.run(session->apresolver()->resolve(std::move(kind))); }
  // Only GET requests to "/" count, so an answer served from the queues shows up as no new
  // request.
  std::size_t requests() const { return service.count("GET", "/"); }

  FakeService service;
  TestRuntime runtime;
  std::optional<Session> session;
};

// Renders either outcome as one string, host:port or the error text, so each check is a single
// comparison.
std::string text_of(const Result<ApEndpoint>& endpoint) {
  if (!endpoint) return endpoint.error().text();
  return endpoint->host + ":" + std::to_string(endpoint->port);
}

TEST(ApResolver, HandsOutEndpointsInOrderAndAsksAgainWhenAQueueRunsDry) {
  ResolverFixture fixture;
  fixture.service.set_resolve_answer({"a:4070", "b:443"}, {"d:443"}, {"s:443"});
  // The queues start empty, so the first call asks the service; the answer's first access point
  // comes out.
  EXPECT_EQ(text_of(fixture.resolve("accesspoint")), "a:4070");
  EXPECT_EQ(fixture.requests(), 1u);
  // Served from the queue with no new request, and this empties the access-point queue.
  EXPECT_EQ(text_of(fixture.resolve("accesspoint")), "b:443");
  EXPECT_EQ(fixture.requests(), 1u);
  // The new answer is in place before the third call, which finds the access-point queue empty and
  // asks again.
  fixture.service.set_resolve_answer({"c:4070", "e:4070"}, {"d:443"}, {"s:443"});
  EXPECT_EQ(text_of(fixture.resolve("accesspoint")), "c:4070");
  EXPECT_EQ(fixture.requests(), 2u);
  // The refresh replaced every queue, so the next dealer comes from the new answer.
  EXPECT_EQ(text_of(fixture.resolve("dealer")), "d:443");
  EXPECT_EQ(fixture.requests(), 2u);
  const auto request = fixture.service.requests("GET", "/").front();
  // One request asks for all three kinds at once.
  EXPECT_EQ(request.target, "/?type=accesspoint&type=dealer&type=spclient");
  // The fake service records the request headers, so the User-Agent sent can be compared exactly.
  EXPECT_EQ(request.header("User-Agent"), "Spotify/124200290 Win32/0 (brackmoor-024b167)");
}

struct FallbackCase {
  std::string name;
  std::optional<ScriptedResponse> answer;  // none: the resolve host is not configured
  std::vector<std::string> accesspoints;   // successive "accesspoint" results
  // Expected lines under kApResolve, in order; empty means the parser's wording is not pinned and
  // only a prefix is checked.
  std::vector<std::string> warnings;
};

// In the first case both results come from the single request counted below: the partial answer's
// access point comes first, then the fallback.
TEST(ApResolver, FailedOrPartialAnswersUseTheFallbacks) {
  const std::string failed = "Failed to resolve all access points, using fallbacks";
  const FallbackCase cases[] = {
      {"empty dealer list",
       FakeService::json_response(FakeService::resolve_json({"a:4070"}, {}, {"s:443"})),
       {"a:4070", "ap-fallback:443"},
       {failed}},
      {"a key given twice",
       FakeService::json_response(R"({"accesspoint":["a:1"],"dealer":["d:1"],"spclient":["s:1"],"dealer":["e:1"]})"),
       {"ap-fallback:443"},
       {failed, "Resolve access points error: Invalid state { duplicate field `dealer` }"}},
      {"status 503",
       FakeService::json_response("", 503),
       {"ap-fallback:443"},
       {failed, "Resolve access points error: Service unavailable { Response status code: 503 Service Unavailable }"}},
      {"not JSON", FakeService::json_response("<html>"), {"ap-fallback:443"}, {}},  // the parser's own words
      {"resolve host not configured",
       std::nullopt,
       {"ap-fallback:443"},
       {failed, "Resolve access points error: Invalid state { service host resolve is not configured }"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResolverFixture fixture;
    if (c.answer) {
      fixture.service.enqueue("GET", "/", *c.answer);
    } else {
      // These options carry neither the fake service's endpoints nor its HTTP options, and the
      // resolve endpoint is unset, so no request reaches the fake service.
      fixture.session.reset();
      SessionOptions options;
      options.endpoints.resolve.reset();
      options.endpoints.fallback_accesspoint = "ap-fallback:443";
      options.endpoints.fallback_dealer = "dealer-fallback:443";
      options.endpoints.fallback_spclient = "spclient-fallback:443";
      fixture.session.emplace(
          Session::create(SessionConfig::default_config(), nullptr, fixture.runtime.runtime(), std::move(options)));
    }
    LogCapture log;
    for (const auto& expected : c.accesspoints) EXPECT_EQ(text_of(fixture.resolve("accesspoint")), expected);
    // One request where an answer was scripted, none where there is no resolve host.
    EXPECT_EQ(fixture.requests(), c.answer ? 1u : 0u);
    const auto lines = log.messages(kApResolve);
    if (!c.warnings.empty()) {
      EXPECT_EQ(lines, c.warnings);
    } else {
      // For the JSON parser's own message, only the line count and the start of the second line
      // are checked.
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_TRUE(lines[1].starts_with("Resolve access points error: Invalid state { ")) << lines[1];
    }
  }
}

struct FilterCase {
  std::string name;
  std::optional<std::string> proxy;
  std::optional<std::uint16_t> fixed_port;
  std::string first;  // the first "accesspoint" result
};

TEST(ApResolver, PortFilter) {
  const FilterCase cases[] = {
      {"no filter", std::nullopt, std::nullopt, "a:4070"},
      {"a proxy keeps port 443", "http://127.0.0.1:3128", std::nullopt, "b:443"},
      {"a fixed port wins over the proxy", "http://127.0.0.1:3128", 4070, "a:4070"},
      {"a fixed port nothing offers", std::nullopt, 4071,
       "Service unavailable { No access point available for endpoint accesspoint }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionConfig config = SessionConfig::default_config();
    config.proxy = c.proxy;
    config.access_point_port = c.fixed_port;
    EXPECT_EQ(ApResolver::port_filter(config), c.fixed_port ? c.fixed_port : c.proxy ? std::optional<std::uint16_t>(443)
                                                                                     : std::nullopt);
    if (c.proxy) continue;  // the service is not behind that proxy
    ResolverFixture fixture(config);
    // With no filter the first access point, a:4070, comes out; a filter of 4071 matches nothing
    // in this answer and gives the Unavailable error.
    fixture.service.set_resolve_answer({"a:4070", "b:443"}, {"d:443", "d:4070"}, {"s:443", "s:4070"});
    EXPECT_EQ(text_of(fixture.resolve("accesspoint")), c.first);
  }
}

// The answer offers only a:443, so a filter of 4070 leaves the access-point queue empty even after
// the refresh.
TEST(ApResolver, AFixedPort4070LeavesNoAccessPoint) {
  SessionConfig config = SessionConfig::default_config();
  config.access_point_port = 4070;
  ResolverFixture fixture(config);
  fixture.service.set_resolve_answer({"a:443"}, {"d:443"}, {"s:443"});
  EXPECT_EQ(text_of(fixture.resolve("accesspoint")),
            "Service unavailable { No access point available for endpoint accesspoint }");
}

// The refresh runs before the kind is checked: one request is made, all three queues are filled,
// and no refresh is pending afterwards.
TEST(ApResolver, AnUnknownKindFailsAfterTheRefresh) {
  ResolverFixture fixture;
  fixture.service.set_resolve_answer({"a:4070"}, {"d:443"}, {"s:443"});
  EXPECT_EQ(text_of(fixture.resolve("access")), "Not implemented { No implementation to resolve access point access }");
  EXPECT_EQ(fixture.requests(), 1u);
  EXPECT_FALSE(fixture.session->apresolver()->needs_refresh());
}

}  // namespace
}  // namespace qs
