/*
 * Tests the browser login against a scripted OAuth client that really listens on loopback port
 * 5588. A redirect with a code must yield token credentials and the configured page. A cancel from
 * any thread, the time limit, or a port held by another program must end the login and leave the
 * port free. Login runs the login on its harness's runtime from an async task and returns once the
 * login is in progress; a test then plays the browser by sending kBrowserRequest to the port.
 * Knocks is a bare listener of the test's own, which occupies the port or notices any connection
 * to it, and the last tests drive the Login command through an Engine over the process-wide
 * browser login and stored credentials.
 */
#include "engine/lifecycle/browser_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/lifecycle/stored_credentials.h"
#include "engine/testkit/failure_text.h"
#include "engine/testkit/listening_oauth.h"
#include "engine/testkit/log_file.h"
#include "engine/testkit/run_on_runtime.h"
#include "engine/testkit/scripted_work.h"
#include "engine/testkit/session_harness.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testkit::failure_text;

// Every test uses this one port, so it has to agree with the redirect URI checked below and with
// the Host header of kBrowserRequest.
constexpr std::uint16_t kPort = 5588;
// What a cancelled login ends with: the OAuth client's answer to a redirect without a code.
const std::string kCancelledText = testkit::failure_text(
    ErrorKind::kCancelled, "OAuth: Auth code param not found in URI http://localhost/login?error=cancelled");
// The browser's redirect: the scripted client turns its code c0de into the auth data token-c0de,
// as the first test checks.
const std::string kBrowserRequest = "GET /login?code=c0de&state=s HTTP/1.1\r\nHost: 127.0.0.1:5588\r\n\r\n";

// Another program may hold the port, so the tests skip there instead of failing on a bind they
// cannot control.
#define SKIP_UNLESS_PORT_FREE() \
  if (!testkit::port_free(kPort)) GTEST_SKIP() << "port 5588 is in use by another program"

// The exact reply the login's listener must send; the length counts bytes, so <p>first</p> gives
// content-length: 12.
std::string answer_with(const std::string& page) {
  return "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
}

// A browser login of the harness's own over a listening OAuth client.
struct Login {
  // Timings run at a fiftieth of their length, but the browser limit defaults to 20 s so that only
  // a redirect or a cancel ends a login; the harness uses this test's listening client as its
  // OAuth service.
  explicit Login(std::chrono::milliseconds limit = 20s) : harness(timings_with(limit)) {
    harness.services.oauth = oauth;
  }
  static EngineTimings timings_with(std::chrono::milliseconds limit) {
    EngineTimings timings = EngineTimings::scaled(0.02);
    timings.browser_login_limit = limit;
    return timings;
  }
  std::future<BrowserLoginResult> start() {
    // run_on blocks until the login ends, so it runs on a thread of its own while the test plays
    // the browser.
    auto done = std::async(std::launch::async, [this] {
      return testkit::run_on(harness.runtime, harness.browser.run(harness.context));
    });
    // Spins until the login has registered itself or has already ended (for instance on a failed
    // bind), so that no cancel or visit comes before the login exists and start never hangs.
    while (!harness.browser.in_progress() && done.wait_for(1ms) != std::future_status::ready) {
    }
    return done;
  }
  // Waits until the client's listener took the port, at most 2 s.
  bool await_listening() const {
    // in_progress turns true before the client binds, and with a bind delay it binds later, hence
    // this wait of at most 200 rounds of 10 ms.
    for (int i = 0; i < 200 && testkit::port_free(kPort); ++i) std::this_thread::sleep_for(10ms);
    return !testkit::port_free(kPort);
  }

  // Declared before harness, so it exists when the constructor body hands it to the harness's
  // services.
  std::shared_ptr<testkit::ListeningOAuth> oauth = std::make_shared<testkit::ListeningOAuth>();
  testkit::SessionHarness harness;
};

// A listener of the test's own on the port: counts who knocks.
class Knocks {
 public:
  // SO_REUSEADDR lets it bind while an earlier test's connection on the port lingers; bound_ is
  // true only when both bind and listen succeed, with a backlog of 4.
  Knocks() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int reuse = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
  }
  ~Knocks() { ::close(fd_); }
  bool bound() const { return bound_; }
  // Whether a connection arrived within `wait`.
  bool knocked(std::chrono::milliseconds wait) const {
    // A pending connection makes the listening socket readable; it is never accepted, so once a
    // knock arrives it stays visible. A timeout or a poll error both read as no knock.
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(BrowserLogin, RedirectWithACodeGivesTokenCredentials) {
  SKIP_UNLESS_PORT_FREE();
  Login login;
  // Before any login, and again after this one has ended, no URL is waiting to be opened.
  EXPECT_EQ(login.harness.browser.take_pending_url(), std::nullopt);
  auto done = login.start();
  const auto visit = testkit::browse(kPort, kBrowserRequest);
  // Waits for the login itself; browse has already returned the listener's reply.
  const BrowserLoginResult result = done.get();

  ASSERT_TRUE(result.has_value()) << failure_text(result);
  EXPECT_EQ(result->username, std::nullopt);
  EXPECT_EQ(result->auth_type, CredentialKind::kSpotifyToken);
  EXPECT_EQ(std::string(result->auth_data.begin(), result->auth_data.end()), "token-c0de");
  ASSERT_TRUE(visit.has_value());
  // rfind at position 0 checks a prefix: the built-in page is served with a length of 174 bytes
  // and begins as an HTML document.
  EXPECT_EQ(visit->response.rfind("HTTP/1.1 200 OK\r\ncontent-length: 174\r\n\r\n<!doctype html>", 0), 0u);
  EXPECT_EQ(visit->response, answer_with(std::string(kBuiltInLoginPage)));
  const auto built = login.oauth->built();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].client_id, "d41c9e2f6b03a8157e9d2c4f0a6b3e18");
  EXPECT_EQ(built[0].redirect_uri, "http://127.0.0.1:5588/login");
  // The scopes are asked for in exactly this order.
  EXPECT_THAT(built[0].scopes, ElementsAre("streaming", "user-read-playback-state", "user-read-currently-playing",
                                           "playlist-read-private", "user-library-read"));
  EXPECT_FALSE(login.harness.browser.in_progress());
  EXPECT_EQ(login.harness.browser.take_pending_url(), std::nullopt);
}

struct PageCase {
  const char* name;
  std::string set;
  std::string served;
};

TEST(BrowserLogin, ServesTheApplicationsPageUntrimmedUnlessBlank) {
  SKIP_UNLESS_PORT_FREE();
  const std::string built_in(kBuiltInLoginPage);
  // A custom page is served byte for byte, leading blanks and trailing line break included; an
  // empty page or one of only blanks and line breaks falls back to the built-in page.
  const PageCase cases[] = {
      {"custom with blanks", "  <p>Done</p>\r\n", "  <p>Done</p>\r\n"},
      {"empty", "", built_in},
      {"blanks and line breaks", " \r\n\t\xE3\x80\x80", built_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh login per case, so no page set in one case reaches the next.
    Login login;
    login.harness.browser.set_page(c.set);
    auto done = login.start();
    const auto visit = testkit::browse(kPort, kBrowserRequest);
    ASSERT_TRUE(done.get().has_value());
    ASSERT_TRUE(visit.has_value());
    EXPECT_EQ(visit->response, answer_with(c.served));
  }
}

TEST(BrowserLogin, PageSetDuringALoginServesTheNextOne) {
  SKIP_UNLESS_PORT_FREE();
  Login login;
  login.harness.browser.set_page("<p>first</p>");
  auto first = login.start();
  // Once the listener holds the port the first login is surely under way, so the next set_page
  // happens during it.
  ASSERT_TRUE(login.await_listening());
  login.harness.browser.set_page("<p>second</p>");
  // The running login keeps the page it began with; the new page only reaches the next login.
  EXPECT_EQ(testkit::browse(kPort, kBrowserRequest)->response, answer_with("<p>first</p>"));
  ASSERT_TRUE(first.get().has_value());

  auto second = login.start();
  EXPECT_EQ(testkit::browse(kPort, kBrowserRequest)->response, answer_with("<p>second</p>"));
  ASSERT_TRUE(second.get().has_value());
}

TEST(BrowserLogin, CancelEndsTheLoginAndFreesThePort) {
  SKIP_UNLESS_PORT_FREE();
  // With no delay the client listens before the cancel; with 300 ms the cancel comes while the
  // client is still waiting to bind.
  for (const auto bind_delay : {0ms, 300ms}) {
    SCOPED_TRACE(bind_delay.count());
    Login login;
    login.oauth->set_bind_delay(bind_delay);
    auto done = login.start();
    if (bind_delay == 0ms) {
      ASSERT_TRUE(login.await_listening());
    }
    login.harness.browser.cancel();
    const BrowserLoginResult result = done.get();
    EXPECT_EQ(failure_text(result), kCancelledText);
    EXPECT_FALSE(login.harness.browser.in_progress());
    // The client let go of its port, and one that would bind after the cancel never did.
    for (int i = 0; i < 300 && login.oauth->finished() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(login.oauth->finished(), 1);
    EXPECT_TRUE(testkit::port_free(kPort));
  }
}

TEST(BrowserLogin, CancelsFromTwoThreadsEndTheLoginOnce) {
  SKIP_UNLESS_PORT_FREE();
  Login login;
  auto done = login.start();
  ASSERT_TRUE(login.await_listening());
  // Both cancels race; the login still ends with the single cancelled result and no second
  // failure.
  std::thread other([&] { login.harness.browser.cancel(); });
  login.harness.browser.cancel();
  other.join();
  EXPECT_EQ(failure_text(done.get()), kCancelledText);
  EXPECT_FALSE(login.harness.browser.in_progress());
}

TEST(BrowserLogin, LoginRightAfterACancelTakesOnlyItsOwnRedirect) {
  SKIP_UNLESS_PORT_FREE();
  // The cancelled client listening already, or binding only after the cancel.
  for (const auto cancelled_bind_delay : {0ms, 300ms}) {
    SCOPED_TRACE(cancelled_bind_delay.count());
    Login login;
    login.oauth->set_bind_delay(cancelled_bind_delay);
    auto cancelled = login.start();
    if (cancelled_bind_delay == 0ms) {
      ASSERT_TRUE(login.await_listening());
    }
    login.harness.browser.cancel();
    EXPECT_EQ(failure_text(cancelled.get()), kCancelledText);

    // The next login binds at once, so it is listening before the cancelled client's 300 ms delay
    // would have run out.
    login.oauth->set_bind_delay(0ms);
    auto next = login.start();
    ASSERT_TRUE(login.await_listening());
    std::this_thread::sleep_for(300ms);  // the user signing in: nothing may reach the listener meanwhile
    const auto visit = testkit::browse(kPort, kBrowserRequest);
    const BrowserLoginResult result = next.get();
    ASSERT_TRUE(result.has_value()) << failure_text(result);
    EXPECT_EQ(std::string(result->auth_data.begin(), result->auth_data.end()), "token-c0de");
    ASSERT_TRUE(visit.has_value());
    EXPECT_EQ(visit->response, answer_with(std::string(kBuiltInLoginPage)));
    // The cancelled client never took the port after its cancel.
    EXPECT_EQ(login.oauth->finished(), 2);
    EXPECT_TRUE(testkit::port_free(kPort));
  }
}

TEST(BrowserLogin, TimeLimitEndsTheLoginAndFreesThePort) {
  SKIP_UNLESS_PORT_FREE();
  // A 300 ms limit and no visit at all: the login must end as a deadline, and its client must
  // still finish.
  Login login(300ms);
  const BrowserLoginResult result = login.start().get();
  EXPECT_EQ(failure_text(result), failure_text(ErrorKind::kDeadlineExceeded, "OAuth: no login in the browser"));
  for (int i = 0; i < 300 && login.oauth->finished() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(login.oauth->finished(), 1);
}

TEST(BrowserLogin, PortTakenFailsTheLogin) {
  SKIP_UNLESS_PORT_FREE();
  // Held for the whole test, so the client's bind on the same port fails.
  const Knocks other_program;
  ASSERT_TRUE(other_program.bound());
  Login login;
  // The future's readiness ends the spin in start even if the failing login never shows as in
  // progress.
  const BrowserLoginResult result = login.start().get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::kUnavailable);
  const std::string text = result.error().error().text();
  // Only the start of the text is fixed; whatever follows the address is left open.
  EXPECT_EQ(text.rfind("OAuth: Failed to bind server to 127.0.0.1:5588", 0), 0u) << text;
}

TEST(BrowserLogin, CancelWithoutABrowserLoginOpensNoConnection) {
  SKIP_UNLESS_PORT_FREE();
  const Knocks listener;
  ASSERT_TRUE(listener.bound());
  testkit::LogFile log;

  // A cancel with no login at all must not connect to the port, which the Knocks listener would
  // notice within 100 ms.
  testkit::SessionHarness idle(EngineTimings::scaled(0.02));
  idle.browser.cancel();
  EXPECT_FALSE(listener.knocked(100ms));

  // A login that is still connecting with stored credentials.
  EngineTimings timings = EngineTimings::scaled(0.02);
  timings.connect_limit = 2s;  // the connection answers after 150 ms, even in a loaded sanitizer run
  testkit::SessionHarness connecting(timings);
  ASSERT_TRUE(connecting.credentials.set_from_json(R"({"auth_type":1,"auth_data":"AQID"})"));
  auto session = std::make_shared<testkit::FakeSession>();
  // The connection answers successfully after 150 ms, so the cancel 50 ms in comes in the middle
  // of it.
  session->script_connect({true, std::nullopt, 150ms});
  connecting.sessions->prepare(session);
  // Browser login is allowed, but stored credentials exist, so no browser login is started for the
  // cancel to end.
  auto done = std::async(std::launch::async, [&] { return connecting.connect(ResumeMode::none(), true); });
  std::this_thread::sleep_for(50ms);
  connecting.browser.cancel();
  EXPECT_FALSE(listener.knocked(100ms));
  EXPECT_TRUE(done.get().has_value());
  EXPECT_TRUE(connecting.oauth->built().empty());
}

// The Login command over the session's life, with the library's browser login
// and stored credentials.
struct LoginEngine {
  // The lifecycle comes from make_session_lifecycle with default parts, so this engine uses the
  // process-wide browser_login() and stored_credentials() that the tests below reach directly. The
  // members the work factory captures are declared before engine, so they exist when it is built.
  explicit LoginEngine(std::chrono::milliseconds browser_limit)
      : engine(Services{sessions, nullptr, nullptr, oauth, nullptr, {}}, timings(browser_limit),
               EngineOptions{[this](EngineContext& context) {
                 auto playback = std::make_unique<testkit::RecordingPlayback>(context.state, gate);
                 return EngineWork{make_session_lifecycle(context), std::make_unique<testkit::ScriptedQueryWork>(),
                                   std::move(playback)};
               }}) {}
  static EngineTimings timings(std::chrono::milliseconds browser_limit) {
    // A twentieth of the timings, with the browser limit chosen by each test.
    EngineTimings timings = EngineTimings::scaled(0.05);
    timings.browser_login_limit = browser_limit;
    return timings;
  }
  std::string word() { return std::string(login_state_word(engine.state().login_state())); }
  // Waits until the Login has ended (its state set and its line written), at most 5 s.
  void await_login_end() {
    // Goes on while the state still reads as not yet ended or no line is logged yet, for at most
    // 500 rounds of 10 ms.
    for (int i = 0; i < 500 && (word() == "loggingin" || word() == "loggedout" || log.lines().empty()); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }

  testkit::LogFile log;
  std::shared_ptr<testkit::FakeSessionService> sessions = std::make_shared<testkit::FakeSessionService>();
  std::shared_ptr<testkit::ListeningOAuth> oauth = std::make_shared<testkit::ListeningOAuth>();
  std::shared_ptr<testkit::PlayerGate> gate = std::make_shared<testkit::PlayerGate>();
  Engine engine;
};

TEST(LoginCommand, CancelledBrowserLoginFailsWellBeforeTheLimit) {
  SKIP_UNLESS_PORT_FREE();
  // A limit of 300 s, so a failure within the test's few seconds can only come from the cancel.
  LoginEngine login(300s);
  login.engine.post(LoginCommand{});
  // The command runs on the engine's thread; this waits up to 2 s for the login to start before
  // cancelling it.
  for (int i = 0; i < 200 && !browser_login().in_progress(); ++i) std::this_thread::sleep_for(10ms);
  browser_login().cancel();
  login.await_login_end();
  EXPECT_EQ(login.word(), "failed");
  EXPECT_THAT(login.log.lines(), ElementsAre("[spotify] login failed: OAuth: Auth code param not found in URI "
                                             "http://localhost/login?error=cancelled"));
  // No URL is left waiting after the cancel.
  EXPECT_EQ(browser_login().take_pending_url(), std::nullopt);
}

TEST(LoginCommand, BrowserLoginConnectsOnceAndStoresTheSessionsCredentials) {
  SKIP_UNLESS_PORT_FREE();
  LoginEngine login(300s);
  auto session = std::make_shared<testkit::FakeSession>();
  session->set_user("ann", "SE", {7});
  session->set_user_attribute("type", "premium");
  login.sessions->prepare(session);
  login.engine.post(LoginCommand{});
  // Plays the browser: the visit must reach the login's listener.
  ASSERT_TRUE(testkit::browse(kPort, kBrowserRequest).has_value());
  login.await_login_end();
  EXPECT_EQ(login.word(), "ok");
  ASSERT_EQ(session->connect_credentials().size(), 1u);
  EXPECT_EQ(session->connect_credentials()[0].auth_type, CredentialKind::kSpotifyToken);
  // What is stored comes from the session's user set above, not from the browser token.
  EXPECT_EQ(stored_credentials().json(), R"({"username":"ann","auth_type":1,"auth_data":"Bw=="})");
  EXPECT_THAT(login.log.lines(), ElementsAre("[spotify] connected"));
}

TEST(LoginCommand, NextCommandRunsAtOnceAfterTheLimit) {
  SKIP_UNLESS_PORT_FREE();
  LoginEngine login(300ms);
  login.engine.post(LoginCommand{});
  login.await_login_end();
  EXPECT_EQ(login.word(), "failed");
  EXPECT_THAT(login.log.lines(), ElementsAre("[spotify] login failed: OAuth: no login in the browser"));
  // round_trip posts the command and waits for its reply.
  const auto rows = login.engine.round_trip<std::vector<NamedRecord>>(
      [](ReplySlot<std::vector<NamedRecord>> reply) { return PlaylistsCommand{10, std::move(reply)}; });
  EXPECT_TRUE(rows.empty());  // nothing stored: not logged in
  // It ran within its reply limit: a command whose caller gave up is skipped unlogged.
  EXPECT_THAT(login.log.lines(), ElementsAre("[spotify] login failed: OAuth: no login in the browser",
                                             "[spotify] Playlists: not logged in to Spotify"));
}

}  // namespace
}  // namespace qs
