/*
 * Tests packet handling at two levels. The first tests call handle_packet directly on a fresh
 * session under a LogCapture, comparing results, error texts and the session's log lines for each
 * packet type, and checking how Ping and PongAck move a KeepAlive. The rest connect a
 * SessionFixture to a scripted fake access point and watch whole connections: clean close and
 * reset, keep-alive timeouts in each phase, Pong timing, packets delivered whole or byte by byte,
 * the silence counter, and the sending direction closing when the session is released. Timings
 * there are scaled down so that deadlines pass in milliseconds.
 */
#include "session/core/packet_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "session/core/account_type.h"
#include "testkit/log_capture.h"
#include "testkit/session_fixture.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testkit::eventually;
using testkit::FakeApEnd;
using testkit::FakeApFrame;
using testkit::FakeApScript;
using testkit::FakeLogin;
using testkit::LogCapture;
using testkit::LogRecord;
using testkit::SessionFixture;
using testkit::TestRuntime;
using Bytes = std::vector<std::uint8_t>;

// The log target of the session layer's lines; the checks below ignore lines under every other
// target.
constexpr const char* kSessionLog = "brackmoor_core::session";

Bytes payload_of(std::string_view value) { return Bytes(value.begin(), value.end()); }

// True when any captured line has exactly this level, target and message.
bool has(const LogCapture& log, LogLevel level, std::string_view message) {
  const auto records = log.records();
  return std::any_of(records.begin(), records.end(), [&](const LogRecord& record) {
    return record.level == level && record.target == kSessionLog && record.message == message;
  });
}

// The keep-alive deadlines in units of `unit`: 20, 60, 20 and 80 of them.
SessionTimings scaled(std::chrono::milliseconds unit) {
  // The tests below measure the 60 as the Pong delay and the 80 as the next Ping deadline; with a
  // 10 ms unit, the Pong is due 600 ms after a Ping.
  return SessionTimings{20 * unit, 60 * unit, 20 * unit, 80 * unit};
}

// The fake access point logs in with a welcome and then sends `frames`; by default it keeps the
// connection open afterwards.
FakeApScript after_login(std::vector<FakeApFrame> frames, FakeApEnd end = FakeApEnd::kStayOpen) {
  FakeApScript script;
  script.login = FakeLogin::kWelcome;
  script.after_login = std::move(frames);
  script.end = end;
  return script;
}

// ---------------------------------------------------------------------------
// One packet at a time, without a connection.

struct HandleCase {
  std::string name;
  std::uint8_t type;
  Bytes payload;
  std::string error;  // empty: success
  // The exact lines expected under the session's target, in order; an empty list means the packet
  // logs nothing there.
  std::vector<LogRecord> log;
};

TEST(PacketDispatch, HandlingByType) {
  // Error texts take the form "kind { detail }". An unknown type appears in decimal in the error
  // and in hex in the log, and 0x7f in the Image payload is escaped.
  const HandleCase cases[] = {
      {"country code", 0x1b, payload_of("DE"), "", {{LogLevel::kInfo, kSessionLog, "Country: \"DE\""}}},
      {"country code not UTF-8", 0x1b, Bytes{0xff}, "Invalid state { invalid utf-8 sequence of 1 bytes from index 0 }",
       {}},
      {"secret block", 0x02, payload_of("x"), "", {}},
      {"all-zero data", 0x1f, Bytes{0, 0}, "", {}},
      {"legacy welcome", 0x69, {}, "", {}},
      {"license version", 0x76, Bytes{0, 1}, "", {}},
      {"image", 0x19, Bytes{0, 'a', '"', '\\', 0x7f, '\n'}, "Not implemented { packet 25 unknown }",
       {{LogLevel::kTrace, kSessionLog, "Ignoring Image packet with data b\"\\0a\\\"\\\\\\x7f\\n\""}}},
      {"track ended time", 0x82, {}, "Not implemented { packet 130 unknown }",
       {{LogLevel::kTrace, kSessionLog, "Ignoring TrackEndedTime packet with data b\"\""}}},
      {"unknown 0x99", 0x99, payload_of("?"), "Not implemented { packet 153 unknown }",
       {{LogLevel::kTrace, kSessionLog, "Ignoring unknown packet 99"}}},
      {"channel error for channel 7", 0x0a, Bytes{0, 7, 1}, "", {}},
      {"short channel packet", 0x09, Bytes{7}, "Invalid state { channel packet too short }", {}},
  };
  // Each case gets its own runtime, session and capture, so no country or attribute carries over
  // between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRuntime runtime;
    const Session session = Session::create(SessionConfig::default_config(), nullptr, runtime.runtime());
    KeepAlive keep_alive;
    LogCapture log;
    // Default SessionTimings, since none of these types moves the keep-alive.
    const auto handled = handle_packet(session, keep_alive, SessionTimings{}, c.type, c.payload);
    if (c.error.empty()) {
      EXPECT_TRUE(handled) << handled.error().text();
    } else {
      ASSERT_FALSE(handled);
      EXPECT_EQ(handled.error().text(), c.error);
    }
    // Lines under other targets are left out of the comparison.
    std::vector<LogRecord> lines;
    for (const auto& record : log.records()) {
      if (record.target == kSessionLog) lines.push_back(record);
    }
    EXPECT_EQ(lines, c.log);
  }
}

TEST(PacketDispatch, ProductInfoStoresTheAttributesAndChecksTheAccount) {
  TestRuntime runtime;
  const Session session = Session::create(SessionConfig::default_config(), nullptr, runtime.runtime());
  KeepAlive keep_alive;
  (void)take_unsupported_account_flag();
  // The test expects "free" to set the unsupported-account flag and the name to come out as "b".
  const std::string document = "<products><product><type>free</type><name>a&amp;b</name></product></products>";
  ASSERT_TRUE(handle_packet(session, keep_alive, SessionTimings{}, 0x50, payload_of(document)));
  EXPECT_EQ(session.user_data().user_attributes, (UserAttributes{{"type", "free"}, {"name", "b"}}));
  EXPECT_TRUE(take_unsupported_account_flag());
  // A document holding byte 0xff fails with FailedPrecondition, and the stored "type" stays
  // "free".
  const auto refused = handle_packet(session, keep_alive, SessionTimings{}, 0x50, Bytes{'<', 0xff, '>'});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::kFailedPrecondition);
  EXPECT_EQ(session.get_user_attribute("type"), "free");
}

TEST(PacketDispatch, PingAndPongAckMoveTheKeepAlive) {
  TestRuntime runtime;
  const Session session = Session::create(SessionConfig::default_config(), nullptr, runtime.runtime());
  KeepAlive keep_alive;
  LogCapture log;
  const auto before = std::chrono::steady_clock::now();
  // The Ping payload is ignored; the phase moves to PendingPong with a deadline at least 60 s away
  // under default timings.
  ASSERT_TRUE(handle_packet(session, keep_alive, SessionTimings{}, 0x04, Bytes{0, 0, 0, 1}));
  EXPECT_EQ(keep_alive.phase, KeepAlivePhase::kPendingPong);
  EXPECT_GE(keep_alive.deadline - before, 60s);
  // The test's Session is the only handle to the session, so the counts are 1 and 0.
  EXPECT_TRUE(has(log, LogLevel::kDebug, "Session strong=1 weak=0"));
  // A second Ping in PendingPong warns but still succeeds.
  ASSERT_TRUE(handle_packet(session, keep_alive, SessionTimings{}, 0x04, {}));
  EXPECT_TRUE(has(log, LogLevel::kWarn, "Received unexpected Ping from server"));
  // 0x4a arriving in PendingPong warns and still returns to ExpectingPing.
  ASSERT_TRUE(handle_packet(session, keep_alive, SessionTimings{}, 0x4a, {}));
  EXPECT_TRUE(has(log, LogLevel::kWarn, "Received unexpected PongAck from server"));
  EXPECT_EQ(keep_alive.phase, KeepAlivePhase::kExpectingPing);
  EXPECT_GE(keep_alive.deadline - before, 80s);
  const auto lines = log.messages(kSessionLog);
  // One keep-alive line for each Ping or PongAck, so three in all.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("keep-alive state: "); }),
            3);
  // The default next_ping deadline of 80 s, rounded to one decimal.
  EXPECT_TRUE(has(log, LogLevel::kTrace, "keep-alive state: ExpectingPing, timeout in 80.0"));
}

// ---------------------------------------------------------------------------
// Through a connection to the fake access point.

TEST(PacketDispatch, CleanCloseEndsTheSession) {
  SessionFixture fixture(after_login({}, FakeApEnd::kClose));
  LogCapture log;
  ASSERT_TRUE(fixture.connect());
  // A clean end shuts the session down and is logged as a warning; the dispatch task is dropped
  // once both of its coroutines return.
  ASSERT_TRUE(eventually([&] { return fixture.session->is_invalid(); }));
  EXPECT_TRUE(eventually([&] { return has(log, LogLevel::kDebug, "drop Dispatch"); }));
  EXPECT_TRUE(has(log, LogLevel::kWarn, "Connection to server closed."));
  EXPECT_TRUE(has(log, LogLevel::kDebug, "Shutdown: Invalidating session"));
}

TEST(PacketDispatch, AResetEndsTheSessionWithItsError) {
  SessionFixture fixture(after_login({}, FakeApEnd::kReset));
  LogCapture log;
  ASSERT_TRUE(fixture.connect());
  ASSERT_TRUE(eventually([&] { return has(log, LogLevel::kDebug, "drop Dispatch"); }));
  EXPECT_TRUE(fixture.session->is_invalid());
  // A reset arrives as a read error: the close is logged as an error, followed by the error's own
  // text.
  EXPECT_TRUE(has(log, LogLevel::kError, "Connection to server closed."));
  const auto records = log.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const LogRecord& record) {
    return record.level == LogLevel::kError && record.message.starts_with("Operation aborted { ");
  }));
}

TEST(PacketDispatch, SilenceEndsTheSessionExpectingPing) {
  // With no packets and a 5 ms unit, the first deadline passes quickly in ExpectingPing.
  SessionFixture fixture(after_login({}), nullptr, scaled(5ms));
  LogCapture log;
  ASSERT_TRUE(fixture.connect());
  ASSERT_TRUE(eventually([&] { return has(log, LogLevel::kDebug, "drop Dispatch"); }));
  EXPECT_TRUE(fixture.session->is_invalid());
  EXPECT_TRUE(has(log, LogLevel::kError,
                  "Deadline expired before operation could complete { session lost connection to server "
                  "(ExpectingPing) }"));
}

TEST(PacketDispatch, PingGetsItsPongAfterSixtyUnitsThenAwaitsThePongAck) {
  const auto unit = 10ms;
  // One Ping with a nonzero payload. The fake access point does not answer the Pong, so the
  // PongAck deadline passes afterwards.
  SessionFixture fixture(after_login({{0x04, {0, 0, 0, 1}}}), nullptr, scaled(unit));
  LogCapture log;
  ASSERT_TRUE(fixture.connect());
  ASSERT_TRUE(fixture.access_point.wait_until([](const auto& seen) { return !seen.client_frames.empty(); }));
  ASSERT_TRUE(eventually([&] { return has(log, LogLevel::kDebug, "drop Dispatch"); }));
  const auto seen = fixture.access_point.observations();
  ASSERT_EQ(seen.client_frames.size(), 1u);
  // The Pong is type 0x49 with four zero bytes and is the only frame the client sends.
  EXPECT_EQ(seen.client_frames[0].type, 0x49);
  EXPECT_EQ(seen.client_frames[0].payload, (Bytes{0, 0, 0, 0}));
  // Measured from the moment the fake access point sent the Ping: at least 595 ms, 5 ms of slack
  // below the 600 ms Pong delay.
  const auto waited = seen.client_frames[0].at - seen.after_login_sent.at(0);
  EXPECT_GE(waited, 60 * unit - 5ms);
  EXPECT_TRUE(has(log, LogLevel::kTrace, "Sending Pong"));
  EXPECT_TRUE(has(log, LogLevel::kError,
                  "Deadline expired before operation could complete { session lost connection to server "
                  "(ExpectingPongAck) }"));
  EXPECT_TRUE(fixture.session->is_invalid());
}

TEST(PacketDispatch, ASecondPingMovesThePongDeadline) {
  const auto unit = 10ms;
  // The second Ping follows 30 units after the first, while the Pong is still pending.
  SessionFixture fixture(after_login({{0x04, {}}, {0x04, {}, 30 * unit}}), nullptr, scaled(unit));
  LogCapture log;
  ASSERT_TRUE(fixture.connect());
  ASSERT_TRUE(fixture.access_point.wait_until([](const auto& seen) { return !seen.client_frames.empty(); }));
  const auto seen = fixture.access_point.observations();
  ASSERT_EQ(seen.after_login_sent.size(), 2u);
  // Measured from the second Ping. Had the deadline not moved, the Pong would come 30 units, 300
  // ms, after it instead of at least 595 ms.
  const auto waited = seen.client_frames.at(0).at - seen.after_login_sent[1];
  EXPECT_GE(waited, 60 * unit - 5ms);
  EXPECT_TRUE(has(log, LogLevel::kWarn, "Received unexpected Ping from server"));
}

TEST(PacketDispatch, PongAckReturnsToExpectingPing) {
  const auto unit = 5ms;
  FakeApScript script = after_login({{0x04, {}}});
  // The fake access point answers each Pong with a PongAck.
  script.acknowledge_pongs = true;
  SessionFixture fixture(script, nullptr, scaled(unit));
  LogCapture log;
  ASSERT_TRUE(fixture.connect());
  ASSERT_TRUE(eventually([&] { return has(log, LogLevel::kDebug, "drop Dispatch"); }));
  EXPECT_TRUE(has(log, LogLevel::kTrace, "Received PongAck"));
  EXPECT_FALSE(has(log, LogLevel::kWarn, "Received unexpected PongAck from server"));
  // After the PongAck nothing more arrives, so the next Ping deadline passes in ExpectingPing.
  EXPECT_TRUE(has(log, LogLevel::kError,
                  "Deadline expired before operation could complete { session lost connection to server "
                  "(ExpectingPing) }"));
}

struct StreamCase {
  std::string name;
  std::vector<FakeApFrame> frames;
  // When set, the fake access point delivers the frames one byte at a time, so each frame must be
  // assembled across reads.
  bool byte_by_byte;
  std::string country;
  std::vector<LogRecord> expected;  // among the session's lines
};

TEST(PacketDispatch, PacketsFromTheAccessPoint) {
  // In the third case, the non-UTF-8 second packet is logged and skipped, leaving the country at
  // "DE".
  const StreamCase cases[] = {
      {"country code", {{0x1b, payload_of("DE")}}, false, "DE", {{LogLevel::kInfo, kSessionLog, "Country: \"DE\""}}},
      {"byte by byte", {{0x1b, payload_of("SE")}, {0x1b, payload_of("DE")}}, true, "DE",
       {{LogLevel::kInfo, kSessionLog, "Country: \"SE\""}, {LogLevel::kInfo, kSessionLog, "Country: \"DE\""}}},
      {"not UTF-8 leaves the country", {{0x1b, payload_of("DE")}, {0x1b, Bytes{0xff}}}, false, "DE",
       {{LogLevel::kDebug, kSessionLog,
         "could not dispatch command: Invalid state { invalid utf-8 sequence of 1 bytes from index 0 }"}}},
      {"unknown packet", {{0x99, payload_of("?")}, {0x1b, payload_of("DE")}}, false, "DE",
       {{LogLevel::kTrace, kSessionLog, "Ignoring unknown packet 99"},
        {LogLevel::kDebug, kSessionLog, "could not dispatch command: Not implemented { packet 153 unknown }"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApScript script = after_login(c.frames);
    script.byte_by_byte = c.byte_by_byte;
    SessionFixture fixture(script);
    LogCapture log;
    ASSERT_TRUE(fixture.connect());
    // The last line may come from a packet before the last one: wait for the
    // country as well, so that every packet has been handled.
    ASSERT_TRUE(eventually([&] {
      return has(log, c.expected.back().level, c.expected.back().message) && fixture.session->country() == c.country;
    }));
    for (const auto& line : c.expected) EXPECT_TRUE(has(log, line.level, line.message)) << line.message;
    // A packet that cannot be handled never ends the session.
    EXPECT_FALSE(fixture.session->is_invalid());
  }
}

TEST(PacketDispatch, AnyPacketResetsTheSilence) {
  // One unknown packet, sent a second after login, under default timings.
  SessionFixture fixture(after_login({{0x99, {}, 1000ms}}));
  ASSERT_TRUE(fixture.connect());
  std::this_thread::sleep_for(300ms);
  const std::uint64_t silent = fixture.session->ms_since_last_ping();
  // Checked only while the packet is still unsent: nothing has then arrived for about 300 ms, and
  // 250 leaves room for scheduling.
  if (fixture.access_point.observations().after_login_sent.empty()) {
    EXPECT_GE(silent, 250u);
  }
  ASSERT_TRUE(fixture.access_point.wait_until([](const auto& seen) { return !seen.after_login_sent.empty(); }));
  // The packet was sent a second after the login: once it is read, the silence
  // counts from it (whole milliseconds, read off another clock: some slack).
  const auto sent = fixture.access_point.observations().after_login_sent.at(0);
  EXPECT_TRUE(eventually([&] {
    const auto since_sent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    return fixture.session->ms_since_last_ping() <= static_cast<std::uint64_t>(since_sent.count()) + 50;
  }));
}

TEST(PacketDispatch, ReleasingTheSessionEndsTheSendingDirection) {
  SessionFixture fixture(after_login({}));
  LogCapture log;
  ASSERT_TRUE(fixture.connect());
  // Queued before the release; it must still reach the fake access point.
  ASSERT_TRUE(fixture.session->send_packet(0x49, {1, 2, 3, 4}));
  // Dropping the last strong handle ends the session and closes the queue. The sender then flushes
  // and shuts its sending direction, which the fake access point sees as one client end.
  fixture.session.reset();
  ASSERT_TRUE(fixture.access_point.wait_until([](const auto& seen) { return seen.client_ends == 1; }));
  const auto seen = fixture.access_point.observations();
  ASSERT_EQ(seen.client_frames.size(), 1u);
  // The queued packet arrived before the end of the stream.
  EXPECT_EQ(seen.client_frames[0].payload, (Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(has(log, LogLevel::kDebug, "drop Session"));
}

}  // namespace
}  // namespace qs
