/*
 * Tests SpClient's client-token exchange, its kept record and its life as a session component
 * against a scripted fake of the client-token endpoint. Queued responses answer first; after them,
 * the routes from install_token_routes answer by granting kGrantedClientToken. A table of scripts
 * checks the request count and outcome of each exchange path. Further tests check the challenge
 * answer's contents, how long grants are kept, that concurrent first callers share one component,
 * and the record's accessors.
 */
#include "session/tokens/sp_client.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_token.pb.h"
#include "testkit/fake_tokens.h"
#include "testkit/log_capture.h"
#include "testkit/session_fixture.h"

namespace qs {
namespace {

using testkit::kClientTokenPath;
using testkit::protobuf_response;
using testkit::ScriptedResponse;

// A 500 with an empty body, which client_token_request returns as an error; inside the challenge
// loop it counts as an unaccepted answer.
ScriptedResponse refused() { return protobuf_response("", 500); }
ScriptedResponse answer(std::string body) { return protobuf_response(std::move(body)); }

struct TokenFixture {
  TokenFixture() { testkit::install_token_routes(fixture.service); }
  void enqueue(std::vector<ScriptedResponse> responses) {
    for (auto& response : responses) fixture.service.enqueue("POST", std::string(kClientTokenPath), std::move(response));
  }
  // Runs one exchange to completion on the fixture's runtime.
  Result<std::string> client_token() { return fixture.runtime.run(fixture.session->spclient()->client_token()); }
  std::vector<testkit::RecordedRequest> requests() const {
    return fixture.service.requests("POST", kClientTokenPath);
  }
  testkit::SessionFixture fixture;
};

// script is a function so each case's fixture gets fresh responses to move into the queue. kind
// kUnknown marks a success, where the result must be the default grant.
struct ExchangeCase {
  std::string name;
  std::vector<ScriptedResponse> (*script)();
  std::string error;  // empty: the default grant
  ErrorKind kind;
  std::size_t requests;
};

// A challenge then grant takes the first request plus the answer. With four challenges in a row,
// the fourth is met at try four and fails after four requests. Refused answers give six requests,
// alternating the first request and an answer three times.
const ExchangeCase kExchangeCases[] = {
    {"grant", [] { return std::vector<ScriptedResponse>{}; }, "", ErrorKind::kUnknown, 1},
    {"challenge then grant",
     [] { return std::vector<ScriptedResponse>{answer(testkit::client_token_challenge("st", "00ff", 8))}; }, "",
     ErrorKind::kUnknown, 2},
    {"absent parameters mean length 0",
     [] { return std::vector<ScriptedResponse>{answer(testkit::client_token_challenge_without_parameters("st"))}; },
     "", ErrorKind::kUnknown, 2},
    {"every answer refused: three cycles",
     [] {
       std::vector<ScriptedResponse> script;
       for (int i = 0; i < 3; ++i) {
         script.push_back(answer(testkit::client_token_challenge("st", "", 1)));
         script.push_back(refused());
       }
       return script;
     },
     "Unable to solve any of 3 hash cash challenges", ErrorKind::kFailedPrecondition, 6},
    {"every accepted answer meets a new challenge",
     [] {
       std::vector<ScriptedResponse> script;
       for (int i = 0; i < 4; ++i) script.push_back(answer(testkit::client_token_challenge("st", "", 1)));
       return script;
     },
     "Unable to solve any of 3 hash cash challenges", ErrorKind::kFailedPrecondition, 4},
    {"odd prefix", [] { return std::vector<ScriptedResponse>{answer(testkit::client_token_challenge("s", "abc", 1))}; },
     "Unable to decode hash cash challenge: invalid length at 3", ErrorKind::kFailedPrecondition, 1},
    {"non-hex prefix",
     [] { return std::vector<ScriptedResponse>{answer(testkit::client_token_challenge("s", "0x", 1))}; },
     "Unable to decode hash cash challenge: invalid symbol at 1", ErrorKind::kFailedPrecondition, 1},
    {"no challenges", [] { return std::vector<ScriptedResponse>{answer(testkit::client_token_response_type(2))}; },
     "No challenges found", ErrorKind::kFailedPrecondition, 1},
    {"type 0", [] { return std::vector<ScriptedResponse>{answer(testkit::client_token_response_type(0))}; },
     "Unknown client token response type: RESPONSE_UNKNOWN", ErrorKind::kUnimplemented, 1},
    {"type 7", [] { return std::vector<ScriptedResponse>{answer(testkit::client_token_response_type(7))}; },
     "No client token response type", ErrorKind::kFailedPrecondition, 1},
    {"not a message", [] { return std::vector<ScriptedResponse>{answer(std::string("\x0a\x05", 2))}; }, "",
     ErrorKind::kFailedPrecondition, 1},
};

// Success must leave the token kept; any failure must leave nothing kept.
TEST(SpClientToken, ExchangesWithTheService) {
  for (const auto& c : kExchangeCases) {
    SCOPED_TRACE(c.name);
    TokenFixture fixture;
    fixture.enqueue(c.script());
    Result<std::string> token = fixture.client_token();
    EXPECT_EQ(fixture.requests().size(), c.requests);
    if (c.kind == ErrorKind::kUnknown) {
      ASSERT_TRUE(token.has_value()) << token.error().text();
      EXPECT_EQ(*token, testkit::kGrantedClientToken);
      EXPECT_TRUE(fixture.fixture.session->spclient()->kept_client_token().has_value());
      continue;
    }
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().kind(), c.kind);
    if (!c.error.empty()) {
      EXPECT_EQ(token.error().error().text(), c.error);
    }
    EXPECT_FALSE(fixture.fixture.session->spclient()->kept_client_token().has_value());
  }
}

TEST(SpClientToken, AnswersChallengesWithAWorkingSuffix) {
  struct AnswerCase {
    std::string body;
    std::string prefix;  // decoded
    std::int32_t length;
  };
  // The mixed-case prefix decodes to four bytes, so hex decoding ignores case; absent parameters
  // give an empty prefix and length 0.
  const AnswerCase cases[] = {
      {testkit::client_token_challenge("state-1", "00ff00FF", 10), std::string("\x00\xff\x00\xff", 4), 10},
      {testkit::client_token_challenge_without_parameters("state-1"), "", 0},
  };
  for (const auto& c : cases) {
    TokenFixture fixture;
    fixture.enqueue({answer(c.body)});
    ASSERT_TRUE(fixture.client_token().has_value());
    const auto requests = fixture.requests();
    ASSERT_EQ(requests.size(), 2u);
    clienttoken::ClientTokenRequest sent;
    ASSERT_TRUE(sent.ParseFromString(requests[1].body));
    // Checks the answer's shape: the request type, the echoed state and a single answer of
    // challenge type 3.
    EXPECT_EQ(sent.request_type(), 2);
    EXPECT_EQ(sent.challenge_answers().state(), "state-1");
    ASSERT_EQ(sent.challenge_answers().answers_size(), 1);
    EXPECT_EQ(sent.challenge_answers().answers(0).challenge_type(), 3);
    const std::string& hex = sent.challenge_answers().answers(0).hash_cash().suffix();
    // The suffix is 32 uppercase hex digits. They are decoded below into 16 bytes and checked
    // against the decoded prefix with an empty context.
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_TRUE(std::all_of(hex.begin(), hex.end(), [](char digit) { return (digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'); }));
    std::vector<std::uint8_t> suffix;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      suffix.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    EXPECT_TRUE(testkit::hash_cash_holds("", c.prefix, c.length, suffix));
    // Neither the first request nor the answer carries a client-token header.
    for (const auto& request : requests) {
      EXPECT_EQ(request.header("accept"), "application/x-protobuf");
      EXPECT_FALSE(request.header("client-token").has_value());
    }
  }
}

TEST(SpClientToken, KeepsTheGrantForItsRefreshTime) {
  struct LifetimeCase {
    std::int32_t refresh;
    std::chrono::seconds kept_for;
    std::size_t requests_for_two_calls;
  };
  // -1 keeps the grant for 7200 seconds, and 3600 is reused. 0 and 10 are already expired on the
  // second call and trigger a new exchange.
  const LifetimeCase cases[] = {{3600, std::chrono::seconds(3600), 1},
                                {-1, std::chrono::seconds(7200), 1},
                                {0, std::chrono::seconds(0), 2},
                                {10, std::chrono::seconds(10), 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refresh);
    TokenFixture fixture;
    fixture.fixture.service.route("POST", std::string(kClientTokenPath), [&c](const testkit::RecordedRequest&) {
      return answer(testkit::client_token_granted("granted", c.refresh, {"a.example", "b.example"}));
    });
    auto first = fixture.client_token();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "granted");
    const std::optional<Token> kept = fixture.fixture.session->spclient()->kept_client_token();
    // Only long lifetimes are read back, since kept_client_token drops a 0- or 10-second token as
    // expired.
    if (c.kept_for > std::chrono::seconds(10)) {
      ASSERT_TRUE(kept.has_value());
      EXPECT_EQ(kept->expires_in, c.kept_for);
      EXPECT_EQ(kept->token_type, "client-token");
      EXPECT_EQ(kept->scopes, (std::vector<std::string>{"a.example", "b.example"}));
    }
    // Lets time pass so short-lived tokens count as expired before the second call.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(fixture.client_token().has_value());
    EXPECT_EQ(fixture.requests().size(), c.requests_for_two_calls);
  }
}

// Sixteen threads ask for the component at once. The jthreads join when the block ends, after
// which every pointer must be the same instance.
TEST(SpClientComponent, OneComponentForConcurrentFirstCallers) {
  testkit::LogCapture log;
  testkit::SessionFixture fixture;
  std::vector<std::shared_ptr<SpClient>> clients(16);
  {
    std::vector<std::jthread> threads;
    for (auto& client : clients) threads.emplace_back([&] { client = fixture.session->spclient(); });
  }
  for (const auto& client : clients) EXPECT_EQ(client, clients.front());
  // Releases the test's own pointers so that ending the session drops the components. The log must
  // then show each created once and dropped once, in this order.
  clients.clear();
  (void)fixture.session->login5();
  fixture.session.reset();
  std::vector<std::string> lines;
  for (const std::string& line : log.messages("brackmoor::component")) {
    if (line.find("SpClient") != std::string::npos || line.find("Login5Manager") != std::string::npos) {
      lines.push_back(line);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"new SpClient", "new Login5Manager", "drop SpClient",
                                             "drop Login5Manager"}));
}

TEST(SpClientComponent, RecordStartsEmptyAndKeepsTheAccessPoint) {
  testkit::SessionFixture fixture;
  auto client = fixture.session->spclient();
  EXPECT_EQ(client->strategy().try_times, 10u);
  EXPECT_FALSE(client->accesspoint().has_value());
  client->set_accesspoint({"spclient.example", 443});
  EXPECT_EQ(client->accesspoint()->host, "spclient.example");
  client->drop_accesspoint();
  EXPECT_FALSE(client->accesspoint().has_value());

  const auto now = std::chrono::system_clock::now();
  // A 20-second token stored 11 seconds ago has 9 seconds left and is already dropped, while one
  // stored now is kept.
  client->store_client_token(Token{"old", std::chrono::seconds(20), "client-token", {}, now - std::chrono::seconds(11)});
  EXPECT_FALSE(client->kept_client_token().has_value());
  client->store_client_token(Token{"fresh", std::chrono::seconds(20), "client-token", {}, now});
  EXPECT_EQ(client->kept_client_token()->access_token, "fresh");
}

}  // namespace
}  // namespace qs
