/*
 * Tests the session lifecycle through a SessionHarness with fake sessions, OAuth and playback. It
 * covers which failures KnownFailure recognizes, what each connection outcome answers, logs and
 * leaves behind, the cache and client settings, the account check, and when ensure_session
 * replaces a pair. It also checks how playback resumes on the same feed and on which thread the
 * old player is released. Each Fixture clears this process's cache directory and prepares a
 * premium session for user ann as the next one the service creates; it can put an old session and
 * a held player in the slot to show whether a failure keeps them.
 */
#include "engine/session_lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/base/library_state.h"
#include "engine/testkit/failure_text.h"
#include "engine/testkit/log_file.h"
#include "engine/testkit/session_harness.h"
#include "engine/testkit/thread_names.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testkit::FakeReply;
using testkit::failure_text;
using testkit::FakeSession;
using testkit::SessionHarness;
using Lines = std::vector<std::string>;

// Waits of a fiftieth (the account check 100 ms in 2 ms steps), but 1 s for a
// connection, so that a loaded sanitizer run does not take an answer for none.
EngineTimings short_timings() {
  EngineTimings timings = EngineTimings::scaled(0.02);
  timings.connect_limit = std::chrono::milliseconds(1000);
  return timings;
}
const EngineTimings kTimings = short_timings();

// The stored credentials a test installs; after a successful connection the session's own replace
// them.
constexpr const char* kStoredJson = R"({"username":"ann","auth_type":1,"auth_data":"AQID"})";
// What the new session returns at login: user "ann", auth data 09 09.
constexpr const char* kRememberedJson = R"({"username":"ann","auth_type":1,"auth_data":"CQk="})";
// The text of the fake session's permission-denied error, which the log lines quote.
constexpr const char* kRefusedText = "Permission denied { fake session }";

// A connection that succeeds at once.
FakeReply<bool> answer() { return {}; }
// A connection that fails with an error of this kind.
FakeReply<bool> failure(ErrorKind kind) { return {false, kind}; }
// A connection that never answers, so the connect limit runs out.
FakeReply<bool> hang() { return {false, std::nullopt, 0ms, true}; }

// The library's cache directory for this process (each test runs in one).
std::filesystem::path test_cache_directory() {
  // Keyed by process id, so test processes running side by side never share a cache directory.
  return std::filesystem::path(testing::TempDir()) / ("qs-lifecycle-cache-" + std::to_string(getpid())) / "cache";
}

struct Fixture {
  Fixture() {
    // Each fixture starts without the directory, so a test can check that the connection created
    // it.
    std::filesystem::remove_all(test_cache_directory().parent_path());
    (void)store_cache_directory(test_cache_directory());
    session->set_user("ann", "SE", {9, 9});
    session->set_user_attribute("type", "premium");
    // prepare makes this the next session the service creates.
    harness.sessions->prepare(session);
  }
  // An old pair that keeps serving until a connection succeeds.
  void install_old_pair() {
    harness.slot.session = old_session;
    // A player held by the gate, which records its commands and where it is released.
    harness.slot.player = testkit::held_player(harness.gate);
  }
  std::string word() const { return std::string(login_state_word(harness.state.login_state())); }

  testkit::LogFile log;
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  std::shared_ptr<FakeSession> old_session = std::make_shared<FakeSession>();
  SessionHarness harness{kTimings};
};

struct ConnectCase {
  const char* name;
  bool stored;
  bool browser;
  std::vector<FakeReply<bool>> connects;  // the new session's answers, in order
  std::optional<KnownFailure> failure;    // none: success
  Lines log;
  const char* word;         // the login state afterwards
  // How many OAuth clients were built, one per browser login.
  int oauth_logins;
  const char* credentials;  // stored afterwards
  // Whether the slot still holds the old session and player afterwards.
  bool old_pair_kept;
};

// In the nothing-stored case with the browser, the missing credentials start a first browser
// login. Its token is refused, which logs the fallback line and starts a second browser login
// whose token connects, so two OAuth clients are built. The no-answer text says 10 s although
// short_timings waits only 1 s, since the text has its own fixed number. A refusal of the
// browser's token comes out as kUnavailable and leaves the state loggedout.
const ConnectCase kConnectCases[] = {
    {"connected", true, false, {answer()}, {}, {"[spotify] connected"}, "ok", 0, kRememberedJson, false},
    {"stored login refused", true, false, {failure(ErrorKind::kPermissionDenied)}, kRejected,
     {std::string("[spotify] stored login rejected: ") + kRefusedText}, "failed", 0, kStoredJson, true},
    {"refused, then the browser's token connects", true, true,
     {failure(ErrorKind::kPermissionDenied), answer()}, {},
     {std::string("[spotify] connecting with stored credentials failed: ") + kRefusedText + ". OAuth\xE2\x80\xA6",
      "[spotify] connected"},
     "ok", 1, kRememberedJson, false},
    {"refused, then the browser's token is refused too", true, true,
     {failure(ErrorKind::kPermissionDenied), failure(ErrorKind::kPermissionDenied)},
     KnownFailure{ErrorKind::kUnavailable, "Connection: Permission denied { fake session }"},
     {std::string("[spotify] connecting with stored credentials failed: ") + kRefusedText + ". OAuth\xE2\x80\xA6"},
     "loggedout", 1, kStoredJson, true},
    {"nothing stored, the browser's token is refused", false, true,
     {failure(ErrorKind::kPermissionDenied), answer()}, {},
     {std::string("[spotify] connecting with stored credentials failed: ") + kRefusedText + ". OAuth\xE2\x80\xA6",
      "[spotify] connected"},
     "ok", 2, kRememberedJson, false},
    {"no answer", true, false, {hang()}, KnownFailure{ErrorKind::kDeadlineExceeded, "Connection: no answer after 10 s"},
     {}, "loggedout", 0, kStoredJson, true},
    {"refused, then no answer with the browser's token", true, true,
     {failure(ErrorKind::kPermissionDenied), hang()}, KnownFailure{ErrorKind::kDeadlineExceeded, "Connection: timed out"},
     {std::string("[spotify] connecting with stored credentials failed: ") + kRefusedText + ". OAuth\xE2\x80\xA6"},
     "loggedout", 1, kStoredJson, true},
    {"another failure", true, true, {failure(ErrorKind::kUnavailable)},
     KnownFailure{ErrorKind::kUnavailable, "Connection: Service unavailable { fake session }"}, {}, "loggedout", 0,
     kStoredJson, true},
    {"nothing stored, no browser", false, false, {answer()}, kNotLoggedIn, {}, "loggedout", 0, "", true},
};

// Each named failure is known by its identity alone: not by another named
// failure of its kind, nor by a lower layer's error of its kind and text.
TEST(KnownFailure, NamedFailuresAreKnownByIdentityAlone) {
  // For each named failure: it matches its own error and none of the others'.
  const KnownFailure named[] = {kNothingStored, kNotLoggedIn, kRejected, kNoPremium};
  for (std::size_t i = 0; i < std::size(named); ++i) {
    const KnownFailure& failure = named[i];
    SCOPED_TRACE(failure.text);
    for (std::size_t j = 0; j < std::size(named); ++j) EXPECT_EQ(failure.matches(named[j].error()), i == j) << j;
    // The same kind and text, but without the named cause.
    const Error passed_through(failure.kind, std::string(failure.text));
    EXPECT_FALSE(failure.matches(passed_through));
    // Failing with the error shows the same text as the KnownFailure itself.
    EXPECT_EQ(failure_text(Result<void>(fail(failure.error()))), failure_text(failure));
  }
  EXPECT_FALSE((KnownFailure{ErrorKind::kFailedPrecondition, "nopremium"}).matches(kNoPremium.error()));
}

TEST(ConnectSession, AnswersLogsAndLeavesStateAsEachOutcomeSays) {
  for (const auto& c : kConnectCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.install_old_pair();
    if (c.stored) {
      ASSERT_TRUE(f.harness.credentials.set_from_json(kStoredJson));
    }
    f.session->script_connects(c.connects);

    // The browser flag says whether a browser login may supply or replace credentials.
    const ConnectOutcome outcome = f.harness.connect(ResumeMode::none(), c.browser);

    EXPECT_EQ(failure_text(outcome), failure_text(c.failure));
    EXPECT_EQ(f.log.lines(), c.log);
    EXPECT_EQ(f.word(), c.word);
    EXPECT_EQ(static_cast<int>(f.harness.oauth->built().size()), c.oauth_logins);
    EXPECT_EQ(f.harness.credentials.json(), c.credentials);
    // A kept pair was never touched, with no shutdown and no player command; a replaced one got
    // one shutdown and a stop.
    if (c.old_pair_kept) {
      EXPECT_EQ(f.harness.slot.session, f.old_session);
      EXPECT_EQ(f.old_session->shutdowns(), 0);
      EXPECT_TRUE(f.harness.gate->commands().empty());
    } else {
      EXPECT_EQ(f.harness.slot.session, f.session);
      EXPECT_NE(f.harness.slot.player, nullptr);
      EXPECT_EQ(f.old_session->shutdowns(), 1);
      EXPECT_THAT(f.harness.gate->commands(), ElementsAre("stop"));
    }
  }
}

TEST(ConnectSession, ConnectsWithTheDesktopClientAndTheCacheDirectory) {
  Fixture f;
  ASSERT_TRUE(f.harness.credentials.set_from_json(kStoredJson));
  f.harness.sessions->set_unsupported_account(true);  // left over from an earlier login

  ASSERT_TRUE(f.harness.connect(ResumeMode::none(), false).has_value());

  ASSERT_EQ(f.harness.sessions->configs().size(), 1u);
  EXPECT_EQ(f.harness.sessions->configs()[0].client_id, "d41c9e2f6b03a8157e9d2c4f0a6b3e18");
  EXPECT_FALSE(f.harness.sessions->unsupported_account()) << "the flag is taken before the check";
  EXPECT_TRUE(std::filesystem::is_directory(test_cache_directory()));
  EXPECT_EQ(f.harness.counter.load(), 1u);
  // drop_session releases the sink even with an empty slot, before the new player starts.
  EXPECT_THAT(f.harness.playback->calls(), ElementsAre("release_sink", "start_player"));
  EXPECT_EQ(f.word(), "ok");
}

TEST(ConnectSession, BrowserCredentialsAreUsedOnceAndNeverStored) {
  Fixture f;
  // The browser's token comes from the scripted OAuth client, as no credentials are stored.
  f.harness.oauth->script(std::string("browser-token"));

  ASSERT_TRUE(f.harness.connect(ResumeMode::none(), true).has_value());

  const std::vector<Credentials> used = f.session->connect_credentials();
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0].username, std::nullopt);
  EXPECT_EQ(used[0].auth_type, CredentialKind::kSpotifyToken);
  EXPECT_EQ(std::string(used[0].auth_data.begin(), used[0].auth_data.end()), "browser-token");
  // What is stored afterwards is the session's credentials, not the token.
  EXPECT_EQ(f.harness.credentials.json(), kRememberedJson);
  // The token never appears in a log line.
  for (const std::string& line : f.log.lines()) EXPECT_EQ(line.find("browser-token"), std::string::npos) << line;
}

// The blocking job itself fails.
class ThrowingOAuth final : public OAuthService {
 public:
  // Throws from inside the build instead of returning an error, which the connection reports as
  // kInternal with an OAuth task prefix.
  Result<std::unique_ptr<OAuthClient>> build(OAuthSettings) override {
    throw std::runtime_error("no display");
  }
};

TEST(ConnectSession, BrowserFailureIsTheOutcome) {
  Fixture f;
  // Three routes: the client fails to receive the code, the build returns an error, the build
  // throws; each text gets its own prefix.
  f.harness.oauth->script(tl::unexpected<std::string>("Failed to receive code"));
  EXPECT_EQ(failure_text(f.harness.connect(ResumeMode::none(), true)),
            failure_text(ErrorKind::kUnavailable, "OAuth: Failed to receive code"));
  f.harness.oauth->fail_build("no browser");
  EXPECT_EQ(failure_text(f.harness.connect(ResumeMode::none(), true)),
            failure_text(ErrorKind::kUnavailable, "OAuth client: no browser"));
  f.harness.services.oauth = std::make_shared<ThrowingOAuth>();
  EXPECT_EQ(failure_text(f.harness.connect(ResumeMode::none(), true)),
            failure_text(ErrorKind::kInternal, "OAuth task: no display"));
  // Every browser failure ends the attempt before a session is created, and the state stays
  // loggedout.
  EXPECT_EQ(f.harness.sessions->created().size(), 0u);
  EXPECT_EQ(f.word(), "loggedout");
}

TEST(ConnectSession, CacheThatCannotBeMadeEndsTheAttempt) {
  Fixture f;
  ASSERT_TRUE(f.harness.credentials.set_from_json(kStoredJson));
  std::filesystem::create_directories(test_cache_directory().parent_path());
  // A plain file where the cache directory belongs, so the directory cannot be created.
  std::ofstream(test_cache_directory()) << "a file where the folder belongs";

  const ConnectOutcome outcome = f.harness.connect(ResumeMode::none(), false);

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), ErrorKind::kUnavailable);
  EXPECT_EQ(outcome.error().error().text().rfind("Cache: ", 0), 0u) << outcome.error().error().text();
  // The attempt ends before any session is created.
  EXPECT_EQ(f.harness.sessions->created().size(), 0u);
}

struct AccountCase {
  const char* name;
  std::optional<std::string> type;  // reported 20 ms after the connection; none: never
  bool flag;                        // the account check raises the flag
  bool may_stream;
};
// The type arrives well inside the account check's limit, so each case with a type is decided by
// it, compared exactly; without a type only the flag refuses.
const AccountCase kAccountCases[] = {
    {"premium", "premium", false, true},
    {"the flag", "premium", true, false},
    {"free", "free", false, false},
    {"letter case counts", "Premium", false, false},
    {"type never arrives", std::nullopt, false, true},
    {"type never arrives, the flag", std::nullopt, true, false},
};

TEST(ConnectSession, AccountCheckDecidesWhetherTheAccountMayStream) {
  for (const auto& c : kAccountCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.install_old_pair();
    ASSERT_TRUE(f.harness.credentials.set_from_json(kStoredJson));
    // Reported 20 ms after the connection, so the check has to poll for it.
    f.session->set_user_attribute("type", c.type, 20ms);
    if (c.flag) {
      // A raw pointer: the session must not own the service that owns it.
      f.session->on_connected([sessions = f.harness.sessions.get()] { sessions->set_unsupported_account(true); });
    }

    const ConnectOutcome outcome = f.harness.connect(ResumeMode::none(), false);

    if (c.may_stream) {
      EXPECT_TRUE(outcome.has_value());
      EXPECT_EQ(f.word(), "ok");
      EXPECT_EQ(f.harness.counter.load(), 1u);
      continue;
    }
    // Refused: the state reads nopremium, the credentials are cleared, the new session is shut
    // down, and the old pair is gone from the slot too.
    EXPECT_EQ(failure_text(outcome), failure_text(kNoPremium));
    EXPECT_EQ(f.word(), "nopremium");
    EXPECT_EQ(f.harness.credentials.json(), "");
    EXPECT_EQ(f.harness.counter.load(), 1u);
    EXPECT_EQ(f.session->shutdowns(), 1);
    EXPECT_EQ(f.harness.slot.session, nullptr);
    EXPECT_EQ(f.harness.slot.player, nullptr);
    EXPECT_EQ(f.old_session->shutdowns(), 1);
  }
}

struct EnsureCase {
  const char* name;
  bool player;
  bool ended;
  std::uint64_t silence_ms;
  bool stored;
  std::optional<SessionReadiness> readiness;  // none: failed, kNothingStored
  Lines log;
};
// The silence limit lies between 99999 and 100000 ms: 99999 keeps the pair, 100000 replaces it.
// Without a player even 2500 ms of silence replaces it, logged as 2 s, and an ended session is
// replaced whatever its silence.
const EnsureCase kEnsureCases[] = {
    {"usable", true, false, 99999, true, SessionReadiness::kUsable, {}},
    {"silent", true, false, 100000, true, SessionReadiness::kReestablished,
     {"[spotify] no sign of life from the access point for 100 s \xE2\x80\x94 reconnecting\xE2\x80\xA6",
      "[spotify] connected"}},
    {"no player", false, false, 2500, true, SessionReadiness::kReestablished,
     {"[spotify] no sign of life from the access point for 2 s \xE2\x80\x94 reconnecting\xE2\x80\xA6",
      "[spotify] connected"}},
    {"ended", true, true, 0, true, SessionReadiness::kReestablished,
     {"[spotify] session ended by brackmoor \xE2\x80\x94 reconnecting\xE2\x80\xA6", "[spotify] connected"}},
    {"ended, nothing stored", true, true, 0, false, std::nullopt,
     {"[spotify] session ended by brackmoor \xE2\x80\x94 reconnecting\xE2\x80\xA6"}},
};

TEST(EnsureSession, ReplacesOnlyAnEndedSilentOrPlayerlessSession) {
  for (const auto& c : kEnsureCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.install_old_pair();
    // Cases without a player keep the old session but lose its player.
    if (!c.player) f.harness.slot.player.reset();
    f.old_session->set_invalid(c.ended);
    f.old_session->set_ms_since_last_ping(c.silence_ms);
    if (c.stored) {
      ASSERT_TRUE(f.harness.credentials.set_from_json(kStoredJson));
    }

    const SessionCheck check = f.harness.ensure(ResumeMode::none());

    // A failure must be kNothingStored; a readiness must also be the expected one.
    EXPECT_EQ(failure_text(check), c.readiness ? "" : failure_text(kNothingStored));
    if (check && c.readiness) {
      EXPECT_EQ(*check, *c.readiness);
    }
    EXPECT_EQ(f.log.lines(), c.log);
    // Only a reestablished pair means the new session was created and installed.
    const bool replaced = c.readiness == SessionReadiness::kReestablished;
    EXPECT_EQ(f.harness.slot.session, replaced ? f.session : f.old_session);
    EXPECT_EQ(f.harness.sessions->created().size(), replaced ? 1u : 0u);
  }
}

TEST(EnsureSession, NothingStoredMakesNoAttempt) {
  Fixture f;
  // No session in the slot and nothing stored: a failure with no log line, no session created and
  // no change of login state.
  const SessionCheck check = f.harness.ensure(ResumeMode::current());
  EXPECT_EQ(failure_text(check), failure_text(ErrorKind::kUnauthenticated, "not logged in to Spotify"));
  EXPECT_TRUE(f.log.lines().empty());
  EXPECT_EQ(f.harness.sessions->created().size(), 0u);
  EXPECT_EQ(f.word(), "loggedout");
}

TEST(EnsureSession, RefusedReconnectionKeepsTheOldPairAndTheCredentials) {
  Fixture f;
  f.install_old_pair();
  f.old_session->set_invalid(true);
  ASSERT_TRUE(f.harness.credentials.set_from_json(kStoredJson));
  f.session->script_connect(failure(ErrorKind::kPermissionDenied));

  // The old session has ended, so a reconnection is tried with the stored credentials and refused.
  const SessionCheck check = f.harness.ensure(ResumeMode::current());

  EXPECT_EQ(failure_text(check), failure_text(kRejected));
  EXPECT_EQ(f.word(), "failed");
  EXPECT_EQ(f.harness.slot.session, f.old_session);
  EXPECT_NE(f.harness.slot.player, nullptr);
  // A rejected stored login keeps the credentials; only an account that may not stream clears
  // them.
  EXPECT_EQ(f.harness.credentials.json(), kStoredJson);
}

struct ResumeCase {
  const char* name;
  const char* state;  // of the now-playing record
  ResumeMode mode;
  bool feed_stopped;
  const char* load;   // the new player's command; "" for none
};
// With the playback at 61500 ms the resume logs 61 s; ResumeMode::at(5000) overrides it and logs 5
// s. A finished record, a stopped feed or no resume mode load nothing.
const ResumeCase kResumeCases[] = {
    {"playing", "playing", ResumeMode::current(), false, "load spotify:track:4uLU6hMCjMI75M1A2tKUQC play 61500"},
    {"loading", "loading", ResumeMode::current(), false, "load spotify:track:4uLU6hMCjMI75M1A2tKUQC play 61500"},
    {"paused", "paused", ResumeMode::current(), false, "load spotify:track:4uLU6hMCjMI75M1A2tKUQC pause 61500"},
    {"at a position", "playing", ResumeMode::at(5000), false,
     "load spotify:track:4uLU6hMCjMI75M1A2tKUQC play 5000"},
    {"finished", "finished", ResumeMode::current(), false, ""},
    {"stopped feed", "playing", ResumeMode::current(), true, ""},
    {"no resume", "playing", ResumeMode::none(), false, ""},
};

TEST(ConnectSession, ResumesWhatWasPlayingOnTheSameFeed) {
  for (const auto& c : kResumeCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.install_old_pair();
    ASSERT_TRUE(f.harness.credentials.set_from_json(kStoredJson));
    const std::shared_ptr<PcmFeed> feed = PcmFeed::create();
    const std::vector<float> samples(64, 0.5f);
    // Samples pushed before the reconnection, which a resume must discard.
    feed->push(samples);
    feed->stop = c.feed_stopped;
    f.harness.state.set_current_stream(feed);
    NowPlayingRecord record;
    record.uri = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
    record.state = c.state;
    f.harness.state.set_now_playing(record);
    // The position the playback reports, used unless the mode gives one.
    f.harness.playback->position_ms = 61500;

    ASSERT_TRUE(f.harness.connect(c.mode, false).has_value());

    const std::vector<std::string> commands = f.harness.gate->commands();
    // An empty load string marks a case where nothing may be resumed.
    if (*c.load == '\0') {
      EXPECT_THAT(commands, ElementsAre("stop"));
      EXPECT_THAT(f.log.lines(), ElementsAre("[spotify] connected"));
      // Without a resume the feed's buffered samples are left alone.
      EXPECT_FALSE(feed->discard);
      continue;
    }
    // The old player's stop comes first, then the new player's load at the resumed position.
    EXPECT_THAT(commands, ElementsAre("stop", c.load));
    const std::uint32_t position = c.mode.kind == ResumeMode::Kind::kAt ? 5000 : 61500;
    EXPECT_THAT(f.log.lines(), ElementsAre("[spotify] connected",
                                           "[spotify] resuming spotify:track:4uLU6hMCjMI75M1A2tKUQC at " +
                                               std::to_string(position / 1000) + " s"));
    EXPECT_EQ(f.harness.playback->retargeted(), feed);
    // The held position and the now-playing record both take the resumed position.
    EXPECT_EQ(f.harness.state.held_position_ms(), position);
    EXPECT_EQ(f.harness.state.now_playing().position_ms, position);
    // The new generation discards what the old player left in the feed, so nothing stays buffered.
    EXPECT_TRUE(feed->discard);
    EXPECT_EQ(feed->buffered(), 0u);
  }
}

TEST(DropSession, ReleasesTheOldPlayerOnAThreadOfItsOwn) {
  Fixture f;
  f.install_old_pair();
  ASSERT_TRUE(f.harness.credentials.set_from_json(kStoredJson));
  // With the gate closed, the old player's release blocks until the gate opens.
  f.harness.gate->close();

  // The connection completes while the old player's release still waits.
  ASSERT_TRUE(f.harness.connect(ResumeMode::none(), false).has_value());
  // The release waits on a thread of its own, named for its role.
  EXPECT_EQ(testkit::await_threads_named("quorvane-sp-old", 1), 1);
  EXPECT_TRUE(f.harness.gate->released_on().empty());
  // The engine goes on meanwhile: the new pair counts as usable.
  const SessionCheck check = f.harness.ensure(ResumeMode::none());
  EXPECT_TRUE(check && *check == SessionReadiness::kUsable) << failure_text(check);

  f.harness.gate->open();
  // Opening the gate lets the release finish on that thread, within 5 s.
  ASSERT_EQ(f.harness.gate->await_released(1, 5s), 1);
  EXPECT_THAT(f.harness.gate->released_on(), ElementsAre("quorvane-sp-old"));
}

TEST(DropSession, ReleasesOnTheCurrentThreadWhenNoThreadStarts) {
  testkit::LogFile log;
  // Every thread start fails, as when the system cannot start one.
  SessionHarness harness(kTimings, [](platform::ThreadRole, std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category(), "refused");
  });
  auto session = std::make_shared<FakeSession>();
  harness.slot.session = session;
  harness.slot.player = testkit::held_player(harness.gate);

  harness.drop();

  // The release has already happened on this thread, so no waiting is needed.
  EXPECT_EQ(harness.gate->await_released(1, 0ms), 1);
  EXPECT_THAT(harness.gate->commands(), ElementsAre("stop"));
  EXPECT_EQ(session->shutdowns(), 1);
  EXPECT_EQ(harness.slot.session, nullptr);
  // Only the sink is released: no player starts after a plain drop.
  EXPECT_THAT(harness.playback->calls(), ElementsAre("release_sink"));
}

}  // namespace
}  // namespace qs
