/*
 * Tests Session on its own, with no access point: its empty starting state and refused sends,
 * replacing user data, the explicit-content flag, and one-time construction of components under
 * concurrent first callers. It also checks which components shutdown builds, the order the shared
 * record drops components regardless of build order, and the strong and weak reference counts.
 */
#include "session/core/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "session/core/ap_resolver.h"
#include "session/core/channel_manager.h"
#include "session/core/dealer_manager.h"
#include "session/core/mercury_manager.h"
#include "testkit/log_capture.h"
#include "testkit/session_runtime.h"

namespace qs {
namespace {

using testkit::LogCapture;
using testkit::TestRuntime;

constexpr const char* kComponent = "brackmoor::component";
constexpr const char* kSession = "brackmoor_core::session";

// Empty service endpoints replace the built-in ones, and no cache is given.
Session new_session(TestRuntime& runtime) {
  SessionOptions options;
  options.endpoints = ServiceEndpoints{};
  return Session::create(SessionConfig::default_config(), nullptr, runtime.runtime(), std::move(options));
}

TEST(Session, StartsEmptyAndUnconnected) {
  TestRuntime runtime;
  const auto created = std::chrono::system_clock::now();
  const Session session = new_session(runtime);
  EXPECT_EQ(session.client_id(), session.config().client_id);
  EXPECT_EQ(session.username(), "");
  EXPECT_EQ(session.country(), "");
  EXPECT_TRUE(session.auth_data().empty());
  EXPECT_TRUE(session.user_data().user_attributes.empty());
  EXPECT_FALSE(session.is_invalid());
  // The session counts from its creation (in whole milliseconds of the system clock).
  const auto lived = std::chrono::system_clock::now() - created;
  // The +1 allows for whole-millisecond truncation on both readings.
  EXPECT_LE(session.ms_since_last_ping(),
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(lived).count()) + 1);
  const auto sent = session.send_packet(0x49, {0, 0, 0, 0});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "Service unavailable { Session is not connected }");
}

TEST(Session, WritersReplaceTheUserData) {
  TestRuntime runtime;
  const Session session = new_session(runtime);
  session.set_username("alice");
  session.set_auth_data({1, 2, 3});
  session.set_country("SE");
  session.set_user_attributes({{"type", "premium"}, {"catalogue", "premium"}});
  const UserData data = session.user_data();
  EXPECT_EQ(data.username, "alice");
  EXPECT_EQ(data.country, "SE");
  EXPECT_EQ(data.user_attributes.size(), 2u);
  EXPECT_EQ(session.auth_data(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(session.get_user_attribute("type"), "premium");
  EXPECT_EQ(session.get_user_attribute("missing"), std::nullopt);
  session.set_user_attributes({{"catalogue", "free"}});  // replaced as a whole
  EXPECT_EQ(session.get_user_attribute("type"), std::nullopt);
}

// Only the exact string "1" filters; padded, repeated, textual and empty values do not, and no
// attribute at all means no filtering.
TEST(Session, FilterExplicitContentOnlyForExactlyOne) {
  TestRuntime runtime;
  const Session session = new_session(runtime);
  EXPECT_FALSE(session.filter_explicit_content());
  const std::pair<std::string, bool> cases[] = {{"1", true}, {"0", false}, {"true", false}, {"11", false},
                                                {" 1", false}, {"", false}};
  for (const auto& [value, filtered] : cases) {
    SCOPED_TRACE(value);
    session.set_user_attributes({{"filter-explicit-content", value}});
    EXPECT_EQ(session.filter_explicit_content(), filtered);
  }
}

// Sixteen threads released together all ask for the first mercury; they must get one shared
// instance, and the construction line is logged once.
TEST(Session, ConcurrentFirstCallersShareOneComponent) {
  TestRuntime runtime;
  LogCapture log;
  const Session session = new_session(runtime);
  std::vector<std::shared_ptr<MercuryManager>> seen(16);
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    callers.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = session.mercury();
    });
  }
  go = true;
  for (auto& caller : callers) caller.join();
  for (const auto& mercury : seen) EXPECT_EQ(mercury, seen.front());
  EXPECT_EQ(log.messages(kComponent), std::vector<std::string>{"new MercuryManager"});
}

// Shutdown of a session that never used mercury or channel constructs both, as the logs show.
TEST(Session, ShutdownOfAFreshSessionBuildsMercuryAndChannel) {
  TestRuntime runtime;
  LogCapture log;
  const Session session = new_session(runtime);
  session.shutdown();
  EXPECT_TRUE(session.is_invalid());
  EXPECT_EQ(log.messages(kComponent), (std::vector<std::string>{"new MercuryManager", "new ChannelManager"}));
  EXPECT_EQ(log.messages(kSession), (std::vector<std::string>{"new Session", "Shutdown: Invalidating session"}));
}

TEST(Session, TheRecordEndsItsComponentsInDeclarationOrder) {
  TestRuntime runtime;
  LogCapture log;
  std::optional<Session> session = new_session(runtime);
  // Built in another order than they end.
  (void)session->dealer();
  (void)session->mercury();
  (void)session->apresolver();
  (void)session->channel();
  const SessionWeak weak = session->downgrade();
  // Five: our weak handle plus one held by each of the four built components.
  EXPECT_EQ(session->weak_count(), 5);  // ours and one per component
  session.reset();
  EXPECT_FALSE(weak.try_upgrade());
  const auto upgraded = weak.upgrade();
  ASSERT_FALSE(upgraded);
  EXPECT_EQ(upgraded.error().text(), "Service unavailable { session was dropped and so should have this component }");

  std::vector<std::string> lines;
  for (const auto& record : log.records()) {
    if (record.target == kComponent || record.target == kSession) lines.push_back(record.message);
  }
  // After "drop Session", components end in slot order (ApResolver, Channel, Mercury, Dealer), not
  // in the order they were built.
  EXPECT_EQ(lines, (std::vector<std::string>{"new Session", "new DealerManager", "new MercuryManager",
                                             "new ApResolver", "new ChannelManager", "drop Session",
                                             "drop ApResolver", "drop ChannelManager", "drop MercuryManager",
                                             "drop DealerManager"}));
}

// Copies of a Session raise the strong count and weak copies the weak count; both fall back when
// the scope ends.
TEST(Session, CountsStrongAndWeakReferences) {
  TestRuntime runtime;
  const Session session = new_session(runtime);
  EXPECT_EQ(session.strong_count(), 1);
  EXPECT_EQ(session.weak_count(), 0);
  {
    const Session copy = session;
    const SessionWeak weak = session.downgrade();
    const SessionWeak weak_copy = weak;
    EXPECT_EQ(session.strong_count(), 2);
    EXPECT_EQ(session.weak_count(), 2);
  }
  EXPECT_EQ(session.strong_count(), 1);
  EXPECT_EQ(session.weak_count(), 0);
}

}  // namespace
}  // namespace qs
