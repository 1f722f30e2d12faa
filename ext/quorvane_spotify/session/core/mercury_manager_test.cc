/*
 * Tests MercuryManager with hand-built packets: reassembly across packets, the log lines and
 * errors of routing, rejection of truncated lengths, the bound on unfinished messages, the bound
 * on one message's parts and bytes, and memory under a flood of empty parts. It also checks that
 * ChannelManager reads channel packets only as far as their id, and that DealerManager knows no
 * uri. Each test takes its components from a fresh Session on a TestRuntime.
 */
#include "session/core/mercury_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "session/core/channel_manager.h"
#include "session/core/dealer_manager.h"
#include "testkit/log_capture.h"
#include "testkit/session_runtime.h"

namespace qs {
namespace {

using testkit::LogCapture;
using testkit::LogRecord;
using testkit::TestRuntime;
using Bytes = std::vector<std::uint8_t>;

// MercuryReq and MercuryEvent, the packet type bytes listed in mercury_manager.h; the target is
// the manager's log target.
constexpr std::uint8_t kReq = 0xb2;
constexpr std::uint8_t kEvent = 0xb5;
constexpr const char* kMercury = "brackmoor_core::mercury";

Bytes text(std::string_view value) { return Bytes(value.begin(), value.end()); }

// A packet written by hand: u16 sequence length, sequence, flags, u16 part
// count, then each part as u16 length and bytes.
Bytes packet(const Bytes& sequence, std::uint8_t flags, const std::vector<Bytes>& parts) {
  // Lengths are written big-endian: an eight-byte sequence starts {0, 8}.
  Bytes out = {static_cast<std::uint8_t>(sequence.size() >> 8), static_cast<std::uint8_t>(sequence.size())};
  out.insert(out.end(), sequence.begin(), sequence.end());
  out.push_back(flags);
  out.push_back(static_cast<std::uint8_t>(parts.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(parts.size()));
  for (const Bytes& part : parts) {
    out.push_back(static_cast<std::uint8_t>(part.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(part.size()));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// MercuryHeader "hm://x" (field 1), with status 503 as field 4 (sint32: zig-zag 1006).
const Bytes kHeader = {0x0a, 0x06, 'h', 'm', ':', '/', '/', 'x'};
const Bytes kHeader503 = {0x0a, 0x06, 'h', 'm', ':', '/', '/', 'x', 0x20, 0xee, 0x07};
// Eight bytes ending in 7; the warning prints it as [0, 0, 0, 0, 0, 0, 0, 7].
const Bytes kSeq8 = {0, 0, 0, 0, 0, 0, 0, 7};

struct Packet {
  std::uint8_t type;
  Bytes payload;
};

struct MercuryCase {
  std::string name;
  std::vector<Packet> packets;
  std::string last_error;  // the last packet's error text; empty: success
  // Records under the Mercury target, in order.
  std::vector<LogRecord> log;
  std::size_t open;  // assemblies left
};

// Each expected error appends a response's debug form and " }".
const std::string kUnhandled = "Service unavailable { error handling Mercury response: ";

TEST(MercuryManager, Dispatch) {
  // The first part becomes uri and status; the rest, "a" and "b", become payload [[97], [98]].
  const std::string single = "MercuryResponse { uri: \"hm://x\", status_code: 0, payload: [[97], [98]] }";
  // Flags 2 carries the last part into the next packet: "x1" and "x2" join as [120, 49, 120, 50],
  // and "y" is a part of its own.
  const std::string split = "MercuryResponse { uri: \"hm://x\", status_code: 0, payload: [[120, 49, 120, 50], [121]] }";
  // The same message sent as flags 0 then 1; parts from separate packets stay separate.
  const std::string held = "MercuryResponse { uri: \"hm://x\", status_code: 0, payload: [[97], [98]] }";
  // The header is the only part, so the payload is empty.
  const std::string failed = "MercuryResponse { uri: \"hm://x\", status_code: 503, payload: [] }";
  // In the request case the payload announces 3 parts and holds none; the error is the packet
  // type, which shows the parts are never read.
  const MercuryCase cases[] = {
      {"single event",
       {{kEvent, packet(kSeq8, 1, {kHeader, text("a"), text("b")})}},
       kUnhandled + single + " }",
       {{LogLevel::kDebug, kMercury, "unknown subscription uri=hm://x"},
        {LogLevel::kTrace, kMercury, "response pushed over Mercury: " + single}},
       0},
      {"split part",
       {{kEvent, packet(kSeq8, 2, {kHeader, text("x1")})}, {kEvent, packet(kSeq8, 1, {text("x2"), text("y")})}},
       kUnhandled + split + " }",
       {{LogLevel::kDebug, kMercury, "unknown subscription uri=hm://x"},
        {LogLevel::kTrace, kMercury, "response pushed over Mercury: " + split}},
       0},
      {"flags 0 waits", {{kEvent, packet(kSeq8, 0, {kHeader, text("a")})}}, "", {}, 1},
      {"flags 0 then 1",
       {{kEvent, packet(kSeq8, 0, {kHeader, text("a")})}, {kEvent, packet(kSeq8, 1, {text("b")})}},
       kUnhandled + held + " }",
       {{LogLevel::kDebug, kMercury, "unknown subscription uri=hm://x"},
        {LogLevel::kTrace, kMercury, "response pushed over Mercury: " + held}},
       0},
      {"a request without assembly is ignored, its parts unread",
       {{kReq, Bytes{0, 8, 0, 0, 0, 0, 0, 0, 0, 7, 1, 0, 3}}},
       "Not implemented { error handling packet type: MercuryReq }",
       {{LogLevel::kWarn, kMercury, "Ignore seq [0, 0, 0, 0, 0, 0, 0, 7] cmd b2"}},
       0},
      {"a request completes an event's message",
       {{kEvent, packet(kSeq8, 0, {kHeader, text("a")})}, {kReq, packet(kSeq8, 1, {text("b")})}},
       kUnhandled + held + " }",
       {{LogLevel::kError, kMercury, "can't handle Mercury response: " + held}},
       0},
      {"status 503, even for an event",
       {{kEvent, packet(kSeq8, 1, {kHeader503})}},
       kUnhandled + failed + " }",
       {{LogLevel::kError, kMercury, "error 503 for uri hm://x"}},
       0},
      {"empty sequence is a key",
       {{kEvent, packet({}, 0, {kHeader})}, {kEvent, packet({}, 1, {text("a"), text("b")})}},
       kUnhandled + single + " }",
       {{LogLevel::kDebug, kMercury, "unknown subscription uri=hm://x"},
        {LogLevel::kTrace, kMercury, "response pushed over Mercury: " + single}},
       0},
      {"a completed message without parts", {{kEvent, packet(kSeq8, 1, {})}},
       "Invalid state { malformed Mercury packet: completed message without parts }", {}, 0},
      {"a header that does not decode", {{kEvent, packet(kSeq8, 1, {Bytes{0x0a, 0x09, 'x'}})}},
       "Invalid state { invalid encoding of message MercuryHeader }", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRuntime runtime;
    // A fresh session per case, so no assembly carries over.
    const Session session = Session::create(SessionConfig::default_config(), nullptr, runtime.runtime());
    const auto mercury = session.mercury();
    LogCapture log;
    Result<void> last;
    // Earlier results are overwritten; only the last packet's result is checked.
    for (const auto& p : c.packets) last = mercury->dispatch(p.type, p.payload);
    if (c.last_error.empty()) {
      EXPECT_TRUE(last) << last.error().text();
    } else {
      ASSERT_FALSE(last);
      EXPECT_EQ(last.error().text(), c.last_error);
    }
    std::vector<LogRecord> mercury_log;
    for (const auto& record : log.records()) {
      // Other components log too; only Mercury lines are compared.
      if (record.target == kMercury) mercury_log.push_back(record);
    }
    EXPECT_EQ(mercury_log, c.log);
    // Finished or failed messages leave the map; a message waiting on flags 0 stays.
    EXPECT_EQ(mercury->open_assemblies(), c.open);
  }
}

struct TruncatedCase {
  std::string name;
  Bytes payload;
  std::string error;
};

// Every length is checked: a packet that promises more bytes than it holds
// fails on its own, and the messages in progress under other sequences stay.
TEST(MercuryManager, TruncatedLengthsFailThatPacketOnly) {
  // Dropping the final byte leaves the last part one byte short of its length.
  const Bytes whole = packet(kSeq8, 0, {kHeader, text("ab")});
  const TruncatedCase cases[] = {
      {"empty", {}, "no sequence length"},
      {"one byte", {0}, "no sequence length"},
      {"sequence cut", {0, 9, 1, 2}, "sequence longer than the packet"},
      {"no flags", {0, 1, 7}, "no flags"},
      {"no part count", {0, 1, 7, 0, 0}, "no part count"},
      {"fewer parts", {0, 1, 7, 0, 0, 2, 0, 1, 'a'}, "fewer parts than announced"},
      {"part cut", Bytes(whole.begin(), whole.end() - 1), "part longer than the packet"},
  };
  TestRuntime runtime;
  const Session session = Session::create(SessionConfig::default_config(), nullptr, runtime.runtime());
  const auto mercury = session.mercury();
  // Sequence {1} stays open throughout; every bad packet below must leave exactly this one
  // assembly.
  ASSERT_TRUE(mercury->dispatch(kEvent, packet({1}, 0, {kHeader})));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = mercury->dispatch(kEvent, c.payload);
    ASSERT_FALSE(result);
    // The kind is checked on its own, and error().error().text() is the inner text without the
    // "Invalid state" wording.
    EXPECT_EQ(result.error().kind(), ErrorKind::kFailedPrecondition);
    EXPECT_EQ(result.error().error().text(), "malformed Mercury packet: " + c.error);
    EXPECT_EQ(mercury->open_assemblies(), 1u);
  }
}

TEST(MercuryManager, AtMost64UnfinishedMessages) {
  TestRuntime runtime;
  const Session session = Session::create(SessionConfig::default_config(), nullptr, runtime.runtime());
  const auto mercury = session.mercury();
  // Sequences {0} to {63} fill the map to the limit.
  for (std::uint8_t i = 0; i < 64; ++i) ASSERT_TRUE(mercury->dispatch(kEvent, packet({i}, 0, {kHeader})));
  const auto beyond = mercury->dispatch(kEvent, packet({64}, 0, {kHeader}));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().text(), "Resource has been exhausted { too many unfinished Mercury messages: 64 }");
  EXPECT_EQ(mercury->open_assemblies(), 64u);
  // The ones in progress still continue and finish.
  ASSERT_TRUE(mercury->dispatch(kEvent, packet({3}, 0, {text("a")})));
  // The finished event is unclaimed, hence Unavailable, and its slot is freed: 64 becomes 63.
  EXPECT_EQ(mercury->dispatch(kEvent, packet({3}, 1, {text("b")})).error().kind(), ErrorKind::kUnavailable);
  EXPECT_EQ(mercury->open_assemblies(), 63u);
  mercury->shutdown();
  EXPECT_EQ(mercury->open_assemblies(), 0u);
}

struct OversizeCase {
  std::string name;
  std::vector<Bytes> payloads;  // all but the last are accepted
  std::string error;
};

// One message is bounded in parts and bytes: the packet that takes it past
// either bound drops the whole message, and other messages go on.
TEST(MercuryManager, AMessagePastItsBoundIsDropped) {
  // 65,535 is the most parts a u16 count can announce in one packet, and this alone passes the
  // part bound.
  const std::vector<Bytes> empty_parts(65535);
  const std::vector<Bytes> half_of_the_parts(kMaxMercuryMessageParts / 2, Bytes{'p'});
  // Packets of one 65,535-byte part each, bound / 65535 + 1 of them, hold more than the byte bound
  // together.
  std::vector<Bytes> byte_packets(kMaxMercuryMessageBytes / 65535 + 1, packet({2}, 0, {Bytes(65535, 'b')}));
  // The first packet keeps the same size but leads with the header, so the message has its header
  // part.
  byte_packets.front() = packet({2}, 0, {kHeader, Bytes(65535 - kHeader.size(), 'b')});
  const std::string too_many_parts = "message of more than " + std::to_string(kMaxMercuryMessageParts) + " parts";
  const std::string too_many_bytes = "message of more than " + std::to_string(kMaxMercuryMessageBytes) + " bytes";
  const OversizeCase cases[] = {
      {"65535 empty parts in one packet", {packet({2}, 0, empty_parts)}, too_many_parts},
      {"parts over three packets",
       {packet({2}, 0, half_of_the_parts), packet({2}, 0, half_of_the_parts), packet({2}, 1, {text("x")})},
       too_many_parts},
      {"bytes over many packets", byte_packets, too_many_bytes},
      {"one part continued past the bytes",
       std::vector<Bytes>(kMaxMercuryMessageBytes / 65535 + 1, packet({2}, 2, {Bytes(65535, 'c')})), too_many_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRuntime runtime;
    const Session session = Session::create(SessionConfig::default_config(), nullptr, runtime.runtime());
    const auto mercury = session.mercury();
    // A second message under {1} shows that the failure drops only sequence {2}.
    ASSERT_TRUE(mercury->dispatch(kEvent, packet({1}, 0, {kHeader})));
    // Every payload but the last is accepted, and the last one is refused.
    for (std::size_t i = 0; i + 1 < c.payloads.size(); ++i) ASSERT_TRUE(mercury->dispatch(kEvent, c.payloads[i]));
    const auto result = mercury->dispatch(kEvent, c.payloads.back());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::kFailedPrecondition);
    EXPECT_EQ(result.error().error().text(), "malformed Mercury packet: " + c.error);
    EXPECT_EQ(mercury->open_assemblies(), 1u);
    // The dropped message's sequence starts afresh with the next event.
    ASSERT_TRUE(mercury->dispatch(kEvent, packet({2}, 0, {kHeader})));
    // The new {2} message sits beside {1}.
    EXPECT_EQ(mercury->open_assemblies(), 2u);
  }
}

// Resident set size on Linux: the second field of /proc/self/statm is resident pages, multiplied
// by the page size; 0 if the file cannot be read or parsed.
std::int64_t resident_bytes() {
  long pages_total = 0;
  long pages_resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  const int read = std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident);
  std::fclose(statm);
  return read == 2 ? std::int64_t{pages_resident} * sysconf(_SC_PAGESIZE) : 0;
}

// A thousand packets of one sequence, each announcing 65,535 empty parts and
// none final: every one is refused, and memory stays where it was.
TEST(MercuryManager, EndlessEmptyPartsKeepMemoryFlat) {
  TestRuntime runtime;
  const Session session = Session::create(SessionConfig::default_config(), nullptr, runtime.runtime());
  const auto mercury = session.mercury();
  // Each packet alone passes the part bound, so none is kept, and open_assemblies stays 0.
  const Bytes flood = packet(kSeq8, 0, std::vector<Bytes>(65535));
  const std::int64_t before = resident_bytes();
  std::size_t refused = 0;
  for (int i = 0; i < 1000; ++i) refused += mercury->dispatch(kEvent, flood) ? 0 : 1;
  const std::int64_t after = resident_bytes();
  // Recorded in KiB (>> 10) for the test report.
  RecordProperty("resident_before_kib", static_cast<int>(before >> 10));
  RecordProperty("resident_after_kib", static_cast<int>(after >> 10));
  EXPECT_EQ(refused, 1000u);
  EXPECT_EQ(mercury->open_assemblies(), 0u);
  // Growth must stay under 50 MiB, 52,428,800 bytes.
  EXPECT_LT(after - before, std::int64_t{50} << 20) << "resident " << (before >> 20) << " MiB -> " << (after >> 20)
                                                     << " MiB";
}

TEST(ChannelManager, PacketsAreReadToTheirChannelAndDropped) {
  TestRuntime runtime;
  const Session session = Session::create(SessionConfig::default_config(), nullptr, runtime.runtime());
  const auto channel = session.channel();
  // Bytes 0x00 0x07 are channel id 7; with no channel open, both packets are dropped without
  // error.
  EXPECT_TRUE(channel->dispatch(0x0a, Bytes{0x00, 0x07, 0x01, 0x02}));
  EXPECT_TRUE(channel->dispatch(0x09, Bytes{0x00, 0x07}));
  for (const Bytes& short_payload : {Bytes{}, Bytes{0x07}}) {
    const auto result = channel->dispatch(0x0a, short_payload);
    ASSERT_FALSE(result);
    // FailedPrecondition renders as "Invalid state".
    EXPECT_EQ(result.error().text(), "Invalid state { channel packet too short }");
  }
}

TEST(DealerManager, NoHandlerForAnyUri) {
  TestRuntime runtime;
  const Session session = Session::create(SessionConfig::default_config(), nullptr, runtime.runtime());
  // The empty uri is also looked up and also answers false.
  for (const char* uri : {"hm://x", "", "hm://pusher/v1/connections/"}) {
    EXPECT_FALSE(session.dealer()->has_message_handler(uri)) << uri;
  }
}

}  // namespace
}  // namespace qs
