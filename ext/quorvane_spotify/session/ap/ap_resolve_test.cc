/*
 * Tests the access-point resolution helpers without a network: endpoint texts entry by entry and
 * in order, the accepted and rejected answer shapes, how apply_answer mixes an answer with
 * fallbacks and what it logs, and the lookup of queues by name. Each table case runs under
 * SCOPED_TRACE so that a failure names its case.
 */
#include "session/ap/ap_resolve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/log_capture.h"

namespace qs {
namespace {

using testkit::LogCapture;
using Endpoints = std::deque<ApEndpoint>;

// One entry text, an optional port filter, and the single endpoint it should give.
struct EndpointCase {
  std::string entry;
  std::optional<std::uint16_t> filter;
  std::optional<ApEndpoint> expected;  // nullopt: dropped
};

// The cases fix the edges: an empty host is kept and "+80" reads as 80. An empty, sign-only,
// negative, over-range, trailing-garbage or space-led port drops the entry.
TEST(ApResolve, ParseEndpointsKeepsOrDropsEachEntry) {
  const EndpointCase cases[] = {
      {"a:4070", std::nullopt, ApEndpoint{"a", 4070}},
      {"host.example:443", std::nullopt, ApEndpoint{"host.example", 443}},
      {"a:+80", std::nullopt, ApEndpoint{"a", 80}},
      {"a:0", std::nullopt, ApEndpoint{"a", 0}},
      {"a:65535", std::nullopt, ApEndpoint{"a", 65535}},
      {":80", std::nullopt, ApEndpoint{"", 80}},
      {"[::1]:443", std::nullopt, ApEndpoint{"[::1]", 443}},
      {"a:b:7", std::nullopt, ApEndpoint{"a:b", 7}},
      {"no-colon", std::nullopt, std::nullopt},
      {"a:", std::nullopt, std::nullopt},
      {"a:+", std::nullopt, std::nullopt},
      {"a:65536", std::nullopt, std::nullopt},
      {"a:-1", std::nullopt, std::nullopt},
      {"a:1x", std::nullopt, std::nullopt},
      {"a: 80", std::nullopt, std::nullopt},
      {"a:443", 443, ApEndpoint{"a", 443}},
      {"a:4070", 443, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const Endpoints parsed = parse_endpoints({c.entry}, c.filter);
    if (c.expected) {
      EXPECT_EQ(parsed, Endpoints{*c.expected});
    } else {
      EXPECT_TRUE(parsed.empty());
    }
  }
}

// "x" has no colon and is skipped without changing the order of the rest.
TEST(ApResolve, ParseEndpointsKeepsTheOrder) {
  EXPECT_EQ(parse_endpoints({"b:2", "x", "a:1", "c:3"}, std::nullopt),
            (Endpoints{{"b", 2}, {"a", 1}, {"c", 3}}));
}

struct AnswerCase {
  std::string name;
  std::string body;
  bool valid;
};

// valid only records whether the answer is accepted; every rejection, from text that is not JSON
// to a duplicate key, must be a FailedPrecondition.
TEST(ApResolve, AnswerShapes) {
  const AnswerCase cases[] = {
      {"all three", R"({"accesspoint":["a:1"],"dealer":["d:2"],"spclient":["s:3"]})", true},
      {"empty lists and other keys", R"({"x":{"y":[1]},"accesspoint":[],"dealer":[],"spclient":[],"z":null})", true},
      {"missing dealer", R"({"accesspoint":[],"spclient":[]})", false},
      {"accesspoint twice", R"({"accesspoint":["a:1"],"dealer":[],"spclient":[],"accesspoint":["b:2"]})", false},
      {"spclient twice", R"({"spclient":[],"accesspoint":[],"dealer":[],"spclient":[]})", false},
      {"nested key of the same name", R"({"accesspoint":[],"dealer":[],"spclient":[],"x":{"dealer":1}})", true},
      {"not an array", R"({"accesspoint":"a:1","dealer":[],"spclient":[]})", false},
      {"a number in the list", R"({"accesspoint":[1],"dealer":[],"spclient":[]})", false},
      {"not an object", R"(["a:1"])", false},
      {"not JSON", "<html>", false},
      {"trailing text", R"({"accesspoint":[],"dealer":[],"spclient":[]} x)", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_resolve_answer(c.body);
    EXPECT_EQ(parsed.has_value(), c.valid);
    if (!parsed) {
      EXPECT_EQ(parsed.error().kind(), ErrorKind::kFailedPrecondition);
    }
  }
  // A separate answer checks the list contents and their order, which the table does not cover.
  const auto parsed = parse_resolve_answer(R"({"accesspoint":["a:1","b:2"],"dealer":["d:2"],"spclient":["s:3"]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->accesspoint, (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_EQ(parsed->dealer, std::vector<std::string>{"d:2"});
  EXPECT_EQ(parsed->spclient, std::vector<std::string>{"s:3"});
}

ApResolveData data(std::vector<std::string> accesspoint, std::vector<std::string> dealer,
                   std::vector<std::string> spclient) {
  return ApResolveData{std::move(accesspoint), std::move(dealer), std::move(spclient)};
}

// Every fallback uses port 443, so a 4070 filter drops all of them.
const ApResolveData kFallback = data({"ap-fallback:443"}, {"dealer-fallback:443"}, {"spclient-fallback:443"});

// An answer or failure, an optional filter, the three queues expected afterwards, and the exact
// warnings on the resolve log target.
struct ApplyCase {
  std::string name;
  Result<ApResolveData> answer;
  std::optional<std::uint16_t> filter;
  Endpoints accesspoint, dealer, spclient;
  std::vector<std::string> warnings;
};

TEST(ApResolve, ApplyAnswer) {
  const std::string failed = "Failed to resolve all access points, using fallbacks";
  // In the empty dealer case the fallbacks go after the answer's entries, so accesspoint becomes
  // a:4070 then ap-fallback:443, while dealer holds only its fallback.
  ApplyCase cases[] = {
      {"complete answer", data({"a:4070", "b:443"}, {"d:443"}, {"s:443"}), std::nullopt,
       {{"a", 4070}, {"b", 443}}, {{"d", 443}}, {{"s", 443}}, {}},
      {"empty dealer list", data({"a:4070"}, {}, {"s:443"}), std::nullopt,
       {{"a", 4070}, {"ap-fallback", 443}}, {{"dealer-fallback", 443}}, {{"s", 443}, {"spclient-fallback", 443}},
       {failed}},
      {"failed request", fail(Error(ErrorKind::kUnavailable, "refused")), std::nullopt,
       {{"ap-fallback", 443}}, {{"dealer-fallback", 443}}, {{"spclient-fallback", 443}},
       {failed, "Resolve access points error: Service unavailable { refused }"}},
      {"proxy filter drops port 4070", data({"a:4070", "b:443"}, {"d:443"}, {"s:443"}), 443,
       {{"b", 443}}, {{"d", 443}}, {{"s", 443}}, {}},
      {"fixed port 4070 leaves no fallback", data({"a:443"}, {"d:443"}, {"s:443"}), 4070, {}, {}, {}, {failed}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ApQueues queues;
    // This stale entry must be gone in every case, which shows that the old queue is replaced and
    // not appended to.
    queues.accesspoint = {{"stale", 1}};
    apply_answer(queues, c.answer, kFallback, c.filter);
    EXPECT_EQ(queues.accesspoint, c.accesspoint);
    EXPECT_EQ(queues.dealer, c.dealer);
    EXPECT_EQ(queues.spclient, c.spclient);
    // A failed request adds a second warning with the error's full text; complete answers must log
    // nothing.
    EXPECT_EQ(log.messages("brackmoor_core::apresolve"), c.warnings);
  }
}

// Lookup needs the whole name, and default-built queues count as having an empty one.
TEST(ApResolve, QueuesByKind) {
  ApQueues queues;
  EXPECT_EQ(queues.find("accesspoint"), &queues.accesspoint);
  EXPECT_EQ(queues.find("dealer"), &queues.dealer);
  EXPECT_EQ(queues.find("spclient"), &queues.spclient);
  EXPECT_EQ(queues.find("access"), nullptr);
  EXPECT_EQ(queues.find("accesspoint "), nullptr);
  EXPECT_TRUE(queues.any_empty());
}

}  // namespace
}  // namespace qs
