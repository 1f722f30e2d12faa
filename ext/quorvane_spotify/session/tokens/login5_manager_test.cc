/*
 * Drives the login5 manager's auth_token against a scripted HTTP fake built by
 * testkit::SessionFixture. Answers queued on the login path are served first, then the routes from
 * install_token_routes, which the cases show grant both a client token and a bearer token. Each
 * test builds a fresh fixture and runs auth_token once or twice. It then inspects the recorded
 * login requests, which sent() parses back into LoginRequest messages. The tests cover failures
 * that end the exchange, token lifetimes, retry waits, accumulated challenge solutions, resent
 * empty answers, and client-token failures that stop the exchange before any login request.
 */
#include "session/tokens/login5_manager.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "login5.pb.h"
#include "testkit/fake_tokens.h"
#include "testkit/session_fixture.h"

namespace qs {
namespace {

using testkit::kClientTokenPath;
using testkit::kLoginPath;
using testkit::LoginChallenge;
using testkit::protobuf_response;
using testkit::ScriptedResponse;

// Short enough to keep the suite quick, yet long enough that TimeoutsWaitBetweenTries can measure
// three waits.
constexpr auto kRetryWait = std::chrono::milliseconds(60);

SessionTimings short_waits() {
  SessionTimings timings;
  timings.login5_retry = kRetryWait;
  return timings;
}

// Each instance owns its own session and fake service, so a case never sees requests or kept
// tokens from another case. The username and stored credential set here are what the first login
// request carries.
struct Login5Fixture {
  Login5Fixture() : fixture({}, nullptr, short_waits()) {
    testkit::install_token_routes(fixture.service);
    fixture.session->set_username("alice");
    fixture.session->set_auth_data({1, 2, 3});
  }
  // Queued bodies are consumed in order, one per login request; once they run out, the installed
  // default route answers.
  void enqueue(std::vector<std::string> bodies) {
    for (auto& body : bodies) fixture.service.enqueue("POST", std::string(kLoginPath), protobuf_response(std::move(body)));
  }
  Result<Token> auth_token() { return fixture.runtime.run(fixture.session->login5()->auth_token()); }
  // A body that fails to parse still adds a default message, so the count always matches the
  // number of recorded requests.
  std::vector<login5::LoginRequest> sent() const {
    std::vector<login5::LoginRequest> requests;
    for (const auto& recorded : fixture.service.requests("POST", kLoginPath)) {
      requests.emplace_back().ParseFromString(recorded.body);
    }
    return requests;
  }
  testkit::SessionFixture fixture;
};

// Checks a solution's hashcash suffix bytes, via the testkit checker, against the context, prefix
// and length it was meant to solve.
bool solution_holds(const login5::ChallengeSolution& solution, std::string_view context, std::string_view prefix,
                    std::int32_t length) {
  const std::string& suffix = solution.hashcash().suffix();
  return testkit::hash_cash_holds(
      context, prefix, length,
      std::span(reinterpret_cast<const std::uint8_t*>(suffix.data()), suffix.size()));
}

// error is compared only when non-empty; requests is how many login requests the fake must have
// recorded when the call ends.
struct FailureCase {
  std::string name;
  std::vector<std::string> answers;
  std::string error;
  ErrorKind kind;
  std::size_t requests;
};

// In the fourth case each of three answers brings a new puzzle, so the third try ends the exchange
// without sending its solution. In the fifth, a single answer with four puzzles already ends it
// after one request. Length 65 runs past the 5-second solve deadline.
const FailureCase kFailureCases[] = {
    {"denied", {testkit::login_error(1)}, "Login request was denied: INVALID_CREDENTIALS",
     ErrorKind::kFailedPrecondition, 1},
    {"unknown error value", {testkit::login_error(42)}, "Login request was denied: UNKNOWN_ERROR",
     ErrorKind::kFailedPrecondition, 1},
    {"code challenge after a solved one",
     {testkit::login_challenges("c", {{LoginChallenge::kHashcash, "p", 2}, {LoginChallenge::kCode, "", 0}})},
     "Code challenge is not supported", ErrorKind::kUnimplemented, 1},
    {"third answer's challenges are solved but not sent",
     {testkit::login_challenges("c1", {{LoginChallenge::kHashcash, "p", 1}}),
      testkit::login_challenges("c2", {{LoginChallenge::kHashcash, "p", 1}}),
      testkit::login_challenges("c3", {{LoginChallenge::kHashcash, "p", 1}})},
     "Couldn't successfully authenticate after 3 times", ErrorKind::kFailedPrecondition, 3},
    {"more puzzles in one answer than are solved",
     {testkit::login_challenges("c", {{LoginChallenge::kHashcash, "p1", 1},
                                      {LoginChallenge::kHashcash, "p2", 1},
                                      {LoginChallenge::kHashcash, "p3", 1},
                                      {LoginChallenge::kHashcash, "p4", 1}})},
     "Couldn't successfully authenticate after 3 times", ErrorKind::kFailedPrecondition, 1},
    {"unsolvable puzzle", {testkit::login_challenges("c", {{LoginChallenge::kHashcash, "p", 65}})},
     "5 seconds expired", ErrorKind::kDeadlineExceeded, 1},
    {"not a message", {std::string("\x0a\x05", 2)}, "", ErrorKind::kFailedPrecondition, 1},
};

TEST(Login5, FailuresEndTheExchange) {
  for (const auto& c : kFailureCases) {
    SCOPED_TRACE(c.name);
    Login5Fixture fixture;
    fixture.enqueue(c.answers);
    Result<Token> token = fixture.auth_token();
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().kind(), c.kind);
    if (!c.error.empty()) {
      EXPECT_EQ(token.error().error().text(), c.error);
    }
    // Each failing case must leave exactly this many login requests, so no extra retry may follow
    // the error.
    EXPECT_EQ(fixture.sent().size(), c.requests);
  }
}

TEST(Login5, GrantsAndKeepsTheBearerToken) {
  struct LifetimeCase {
    std::int32_t expires_in;
    std::chrono::seconds kept_for;
    std::size_t requests_for_two_calls;
  };
  // -5 falls back to a 3600-second lifetime and is reused on the second call. 0 and 10 count as
  // already expired by then, so a second login request goes out.
  const LifetimeCase cases[] = {{3600, std::chrono::seconds(3600), 1},
                                {-5, std::chrono::seconds(3600), 1},
                                {0, std::chrono::seconds(0), 2},
                                {10, std::chrono::seconds(10), 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in);
    Login5Fixture fixture;
    // A route rather than a queue, so both calls get the same grant with this case's lifetime.
    fixture.fixture.service.route("POST", std::string(kLoginPath), [&c](const testkit::RecordedRequest&) {
      return protobuf_response(testkit::login_ok("bearer", c.expires_in));
    });
    Result<Token> token = fixture.auth_token();
    ASSERT_TRUE(token.has_value()) << token.error().text();
    EXPECT_EQ(token->access_token, "bearer");
    EXPECT_EQ(token->token_type, "Bearer");
    EXPECT_EQ(token->expires_in, c.kept_for);
    EXPECT_TRUE(token->scopes.empty());
    // Lets time pass so a token kept for 0 or 10 seconds is seen as expired before the second
    // call.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(fixture.auth_token().has_value());
    EXPECT_EQ(fixture.sent().size(), c.requests_for_two_calls);
  }

  // The default grant, checked once for what the first request carries: the client token in a
  // header and the stored credential, with no solutions yet.
  Login5Fixture fixture;
  ASSERT_TRUE(fixture.auth_token().has_value());
  const auto recorded = fixture.fixture.service.requests("POST", kLoginPath);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].header("client-token"), testkit::kGrantedClientToken);
  EXPECT_EQ(recorded[0].header("accept"), "application/x-protobuf");
  const login5::LoginRequest sent = fixture.sent()[0];
  EXPECT_EQ(sent.stored_credential().username(), "alice");
  EXPECT_EQ(sent.stored_credential().data(), std::string("\x01\x02\x03", 3));
  EXPECT_FALSE(sent.has_challenge_solutions());
}

// After one success, clearing the stored credential still makes the next call fail with
// Unavailable. So the credential check comes before any kept token is answered.
TEST(Login5, NoStoredCredentialsEvenWithAKeptToken) {
  Login5Fixture fixture;
  ASSERT_TRUE(fixture.auth_token().has_value());
  fixture.fixture.session->set_auth_data({});
  Result<Token> token = fixture.auth_token();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().kind(), ErrorKind::kUnavailable);
  EXPECT_EQ(token.error().error().text(), "Tried to acquire token without stored credentials");
}

TEST(Login5, TimeoutsWaitBetweenTries) {
  Login5Fixture fixture;
  // Error values 4 and 6 match kLoginErrorTimeout and kLoginErrorTooManyAttempts, and each is
  // retried after login5_retry. The elapsed-time check needs at least three waits, which means one
  // also follows the third answer.
  fixture.enqueue({testkit::login_error(4), testkit::login_error(6), testkit::login_error(4)});
  const auto start = std::chrono::steady_clock::now();
  Result<Token> token = fixture.auth_token();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().error().text(), "Couldn't successfully authenticate after 3 times");
  EXPECT_EQ(fixture.sent().size(), 3u);
  EXPECT_GE(took, 3 * kRetryWait);
}

TEST(Login5, SolutionsAccumulateWithTheLatestContext) {
  Login5Fixture fixture;
  // The empty challenge in the second answer adds no solution, so the third request carries two.
  // The first still checks against ctx-1 while the request's login_context moves to ctx-2.
  fixture.enqueue({testkit::login_challenges("ctx-1", {{LoginChallenge::kHashcash, "first", 6}}),
                   testkit::login_challenges("ctx-2", {{LoginChallenge::kEmpty, "", 0}, {LoginChallenge::kHashcash, "second", 7}})});
  ASSERT_TRUE(fixture.auth_token().has_value());
  const auto sent = fixture.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].login_context(), "ctx-1");
  ASSERT_EQ(sent[1].challenge_solutions().solutions_size(), 1);
  EXPECT_EQ(sent[2].login_context(), "ctx-2");
  ASSERT_EQ(sent[2].challenge_solutions().solutions_size(), 2);
  EXPECT_TRUE(solution_holds(sent[2].challenge_solutions().solutions(0), "ctx-1", "first", 6));
  EXPECT_TRUE(solution_holds(sent[2].challenge_solutions().solutions(1), "ctx-2", "second", 7));
  EXPECT_TRUE(sent[2].challenge_solutions().solutions(1).hashcash().has_duration());
}

TEST(Login5, AnEmptyAnswerCountsATryAndResendsTheRequest) {
  Login5Fixture fixture;
  // An empty body parses as an empty answer; the manager repeats the identical request, and the
  // default route then grants.
  fixture.enqueue({""});
  ASSERT_TRUE(fixture.auth_token().has_value());
  const auto recorded = fixture.fixture.service.requests("POST", kLoginPath);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].body, recorded[1].body);
}

TEST(Login5, FailsWithoutAUsableClientToken) {
  struct ClientTokenCase {
    ScriptedResponse answer;
    ErrorKind kind;
  };
  // kUnknown marks a case whose error kind is not checked; the tokens holding control bytes 0x01
  // and 0x7f must fail as InvalidArgument.
  const ClientTokenCase cases[] = {
      {protobuf_response("", 500), ErrorKind::kUnknown},
      {protobuf_response(testkit::client_token_granted("bad\x01token", 3600)), ErrorKind::kInvalidArgument},
      {protobuf_response(testkit::client_token_granted("bad\x7ftoken", 3600)), ErrorKind::kInvalidArgument},
  };
  for (const auto& c : cases) {
    Login5Fixture fixture;
    fixture.fixture.service.enqueue("POST", std::string(kClientTokenPath), c.answer);
    Result<Token> token = fixture.auth_token();
    ASSERT_FALSE(token.has_value());
    if (c.kind != ErrorKind::kUnknown) {
      EXPECT_EQ(token.error().kind(), c.kind);
    }
    // No case reaches the login endpoint, so the client token is fetched and checked before the
    // first login request.
    EXPECT_EQ(fixture.fixture.service.count("POST", kLoginPath), 0u);
  }
}

}  // namespace
}  // namespace qs
