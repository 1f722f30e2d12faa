/*
 * Tests Session::connect against a fake access point and fake service run by the session fixture,
 * checking outcomes through login counts, captured log lines, user data, the credentials file and
 * send_packet. Retry cases script refusals or closed transports to exercise the access point limit
 * and refusal handling. Token credentials are checked to log in twice. Cancellation cases spawn
 * connect on a strand with a bound cancellation slot and emit a terminal cancel once the handshake
 * or the resolve request is under way, then check that nothing connected. A final case checks that
 * sends fail after the fake ends the connection.
 */
#include "session/core/session_connect.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "session/ap/ap_login.h"
#include "session/cache/cache.h"
#include "session/core/session.h"
#include "temporary_folder.h"
#include "testkit/fake_access_point.h"
#include "testkit/fake_service.h"
#include "testkit/session_fixture.h"
#include "testkit/log_capture.h"
#include "testkit/session_runtime.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testkit::FakeAccessPoint;
using testkit::FakeApEnd;
using testkit::FakeApScript;
using testkit::FakeHandshake;
using testkit::FakeLogin;
using testkit::FakeWelcome;
using testkit::LogCapture;
using testkit::TestRuntime;

// The log target whose messages the tests count.
constexpr const char* kConnectLog = "brackmoor_core::session";

// Credentials from the test kit; their user name is "alice", and they differ from what the fake's
// welcome returns.
const Credentials kStored = testkit::test_credentials();

// A script whose login answers with a welcome; the other scripts start from it and change single
// fields.
FakeApScript welcoming() {
  FakeApScript script;
  script.login = FakeLogin::kWelcome;
  return script;
}

using ConnectFixture = testkit::SessionFixture;

// What a connect threw; a connect never should.
std::string describe(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& failure) {
    return std::string("exception: ") + failure.what();
  } catch (...) {
    return "exception";
  }
}

std::size_t count(const std::vector<std::string>& lines, std::string_view line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Five kTryAnotherAP refusals stay under the limit of six, so the sixth login is welcomed. Each of
// the six passes logs one "Connecting" line, and only the refusals log the warning.
TEST(SessionConnect, TryAnotherApFiveTimesThenWelcome) {
  FakeApScript script = welcoming();
  script.refused_logins = 5;
  ConnectFixture fixture(script);
  LogCapture log;
  const auto connected = fixture.connect();
  ASSERT_TRUE(connected) << connected.error().text();
  EXPECT_EQ(fixture.access_point.observations().login_requests.size(), 6u);
  const auto lines = log.messages(kConnectLog);
  EXPECT_EQ(count(lines, "Instructed to try another access point..."), 5u);
  EXPECT_EQ(count(lines, "Connecting to AP \"127.0.0.1:" + std::to_string(fixture.access_point.port()) + "\""), 6u);
  EXPECT_EQ(count(lines, "Authenticated as 'canonical-user' !"), 1u);
  EXPECT_EQ(fixture.session->username(), "canonical-user");
  EXPECT_EQ(fixture.session->auth_data(), (std::vector<std::uint8_t>{'r', 'e', 'u', 's', 'a', 'b', 'l', 'e', '-', 'b',
                                                                      'l', 'o', 'b'}));
}

// One failing connect: its expected error text, login count, retry warnings and whether the limit
// line appears.
struct FailureCase {
  std::string name;
  FakeApScript script;
  std::string error;
  std::size_t logins;
  std::size_t retry_lines;  // "Instructed to try another..." or "Try another..."
  bool too_many;
};

// Six refusals and six closed transports both reach the limit after six logins and five retry
// lines. A closed transport has no refusal code, so it logs "Try another access point...". Refusal
// codes other than kTryAnotherAP end after one login and no retry line.
TEST(SessionConnect, FailedAttempts) {
  FakeApScript refuse_six = welcoming();
  refuse_six.refused_logins = 6;
  FakeApScript closing = welcoming();
  closing.login = FakeLogin::kClose;
  FakeApScript bad = welcoming();
  bad.login = FakeLogin::kRefusal;
  bad.refusal_code = 12;
  FakeApScript premium = bad;
  premium.refusal_code = 11;
  const FailureCase cases[] = {
      {"six refusals", refuse_six, "Permission denied { Login failed with reason: Try another access point }", 6, 5,
       true},
      {"six closed transports", closing, "Service unavailable { transport returned no data }", 6, 5, true},
      {"bad credentials: one attempt", bad, "Permission denied { Login failed with reason: Bad credentials }", 1, 0,
       false},
      {"premium required: one attempt", premium,
       "Permission denied { Login failed with reason: Premium account required }", 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectFixture fixture(c.script);
    LogCapture log;
    const auto connected = fixture.connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().text(), c.error);
    EXPECT_EQ(fixture.access_point.observations().login_requests.size(), c.logins);
    const auto lines = log.messages(kConnectLog);
    EXPECT_EQ(count(lines, "Instructed to try another access point...") + count(lines, "Try another access point..."),
              c.retry_lines);
    EXPECT_EQ(count(lines, "Tried too many access points"), c.too_many ? 1u : 0u);
    EXPECT_EQ(fixture.session->username(), "");
    // No sender was installed, so sends still fail.
    EXPECT_FALSE(fixture.session->send_packet(0x49, {}));
  }
}

// The second login must carry stored credentials built from the first welcome's name and blob. The
// session keeps the second welcome's name and data, and two transports are opened.
TEST(SessionConnect, TokenCredentialsLogInTwiceAndKeepTheSecondAnswer) {
  FakeApScript script = welcoming();
  script.welcomes = {FakeWelcome{"first", "blob-1", 1}, FakeWelcome{"second", "blob-2", 1}};
  ConnectFixture fixture(script);
  LogCapture log;
  // Token credentials with no user name.
  const Credentials token{std::nullopt, CredentialKind::kSpotifyToken, {'t', 'o', 'k'}};
  const auto connected = fixture.connect(token);
  ASSERT_TRUE(connected) << connected.error().text();
  const auto seen = fixture.access_point.observations();
  EXPECT_EQ(seen.connections, 2);
  ASSERT_EQ(seen.login_requests.size(), 2u);
  EXPECT_EQ(seen.login_requests[0], build_login_request(token, fixture.session->config().device_id));
  EXPECT_EQ(seen.login_requests[1],
            build_login_request(Credentials{"first", CredentialKind::kStoredSpotifyCredentials, {'b', 'l', 'o', 'b', '-', '1'}},
                                fixture.session->config().device_id));
  EXPECT_EQ(fixture.session->username(), "second");
  EXPECT_EQ(fixture.session->auth_data(), (std::vector<std::uint8_t>{'b', 'l', 'o', 'b', '-', '2'}));
  EXPECT_EQ(count(log.messages(kConnectLog), "Reconnect using stored credentials as token authed sessions cannot use keymaster."),
            1u);
}

TEST(SessionConnect, NameOfTheLogin) {
  EXPECT_EQ(authenticated_name(kStored), "alice");
  EXPECT_EQ(authenticated_name(Credentials{std::nullopt, CredentialKind::kStoredSpotifyCredentials, {}}), "UNKNOWN");
}

struct StoreCase {
  std::string name;
  std::optional<std::string> file_before;  // the credentials file's text, if any
  bool store;
  bool rewritten;
};

// The "same" case has the equal record in other JSON spelling and is left untouched, so the
// comparison is on parsed credentials, not file text. "Another record" is replaced by the writer's
// form. With storing off, the file keeps its old text.
TEST(SessionConnect, ReusableCredentialsAreSavedOnlyWhenTheyDiffer) {
  const Credentials reusable{"canonical-user", CredentialKind::kStoredSpotifyCredentials,
                             std::vector<std::uint8_t>{'r', 'e', 'u', 's', 'a', 'b', 'l', 'e', '-', 'b', 'l', 'o', 'b'}};
  // The same record in a spelling the writer never produces.
  const std::string same = R"({ "auth_data": "cmV1c2FibGUtYmxvYg==", "username": "canonical-user", "auth_type": 1 })";
  const StoreCase cases[] = {
      {"nothing stored", std::nullopt, true, true},
      {"the same record", same, true, false},
      {"another record", kStored.serialize(), true, true},
      {"storing not asked", kStored.serialize(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quorvane::testing::TemporaryFolder folder;
    auto cache = Cache::create(folder.path(), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(cache);
    const auto file = folder.path() / "credentials.json";
    if (c.file_before) std::ofstream(file) << *c.file_before;
    ConnectFixture fixture(welcoming(), std::make_shared<Cache>(std::move(*cache)));
    ASSERT_TRUE(fixture.connect(kStored, c.store));
    std::ifstream in(file);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // When nothing was written, the expected text is the original file, or empty when there was
    // none.
    EXPECT_EQ(after, c.rewritten ? reusable.serialize() : c.file_before.value_or(""));
  }
}

// The second connect still logs in (two login requests) and only then finds the sender already
// set, failing as not connected while the first connection stays.
TEST(SessionConnect, ASecondConnectLogsInThenFindsTheSessionConnected) {
  ConnectFixture fixture(welcoming());
  ASSERT_TRUE(fixture.connect());
  const auto again = fixture.connect(kStored);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Service unavailable { Session is not connected }");
  EXPECT_EQ(fixture.access_point.observations().login_requests.size(), 2u);
  EXPECT_EQ(fixture.session->username(), "canonical-user");
}

// Shutdown marks the session invalid, so start_session fails before installing a sender.
TEST(SessionConnect, AConnectThatEndsAfterShutdownLeavesTheSessionUnconnected) {
  ConnectFixture fixture(welcoming());
  fixture.session->shutdown();
  const auto connected = fixture.connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().text(), "Service unavailable { Session is not connected }");
  EXPECT_EQ(fixture.session->send_packet(0x49, {}).error().text(), "Service unavailable { Session is not connected }");
}

// A silent handshake holds connect in its first transport. After the cancel, only one connection
// was ever opened and no retry line appears, since cancellation is checked before a failure is
// retried.
TEST(SessionConnect, CancelledMidHandshakeLeavesTheSessionUnconnected) {
  FakeApScript script = welcoming();
  script.handshake = FakeHandshake::kSilence;
  ConnectFixture fixture(script);
  LogCapture log;
  const Session session = *fixture.session;
  // Terminal cancellation, emitted on the connect's own strand once the
  // handshake has begun.
  auto strand = asio::make_strand(fixture.runtime.io());
  asio::cancellation_signal cancel;
  std::promise<std::string> outcome;
  asio::co_spawn(strand, session.connect(kStored, false),
                 asio::bind_cancellation_slot(cancel.slot(), [&outcome](std::exception_ptr thrown, Result<void> result) {
                   outcome.set_value(thrown ? describe(thrown) : result ? "connected" : result.error().text());
                 }));
  // The hello proves the handshake began, so the cancel lands mid-handshake.
  ASSERT_TRUE(fixture.access_point.wait_until([](const auto& seen) { return !seen.hello.empty(); }));
  asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  auto ended = outcome.get_future();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ended.get(), "The operation was cancelled by the caller { connect was cancelled }");
  EXPECT_EQ(session.send_packet(0x49, {}).error().text(), "Service unavailable { Session is not connected }");
  EXPECT_EQ(session.username(), "");
  // Nothing of the abandoned attempt goes on afterwards.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fixture.access_point.observations().connections, 1);
  EXPECT_EQ(count(log.messages(kConnectLog), "Try another access point..."), 0u);
}

// The resolve request is held far past the test's wait, so only the cancel can end connect, and no
// access point connection is ever opened.
TEST(SessionConnect, CancelledWhileTheResolveRequestHangs) {
  ConnectFixture fixture(welcoming());
  testkit::ScriptedResponse slow = testkit::FakeService::json_response("{}");
  slow.head_delay = 600s;  // longer than the test may run: only the cancel ends the wait
  fixture.service.enqueue("GET", "/", slow);
  const Session session = *fixture.session;
  auto strand = asio::make_strand(fixture.runtime.io());
  asio::cancellation_signal cancel;
  std::promise<std::string> outcome;
  asio::co_spawn(strand, session.connect(kStored, false),
                 asio::bind_cancellation_slot(cancel.slot(), [&outcome](std::exception_ptr thrown, Result<void> result) {
                   outcome.set_value(thrown ? describe(thrown) : result ? "connected" : result.error().text());
                 }));
  // Wait until the request reached the fake service, so the cancel interrupts the resolve itself.
  ASSERT_TRUE(testkit::eventually([&] { return fixture.service.count("GET", "/") == 1; }));
  asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  auto ended = outcome.get_future();
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(ended.get(), "The operation was cancelled by the caller { connect was cancelled }");
  EXPECT_EQ(fixture.access_point.observations().connections, 0);
}

// Polls for up to 400 × 5 ms = 2 s for the first refused send after the fake resets the
// connection, then checks the session is marked invalid.
TEST(SessionConnect, SendPacketFailsOnceTheSendingTaskEnded) {
  FakeApScript script = welcoming();
  script.end = FakeApEnd::kReset;
  ConnectFixture fixture(script);
  ASSERT_TRUE(fixture.connect());
  // The reset ends the sending task at its next write; sends fail from then on.
  std::optional<Error> refused;
  for (int i = 0; i < 400 && !refused; ++i) {
    if (auto sent = fixture.session->send_packet(0x49, {0, 0, 0, 0}); !sent) refused.emplace(std::move(sent).error());
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text(), "Internal error { channel closed }");
  EXPECT_TRUE(fixture.session->is_invalid());
}

}  // namespace
}  // namespace qs
