// The loop of the bridge: start-up calls and exit codes, the handshake deadline on a
// fake clock, damaged headers and responses that cannot be sent.
#include "core/bridge_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/in_process_bridge.h"

namespace quorvane::bridge::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Golden HELLO request bytes, written by hand so they do not depend on the codec.
const Bytes kHelloRequest = {0xED, 0xFE, 0xED, 0xAC, 0x11, 0x00, 0x00, 0x00};
// The expected HELLO answer as exact bytes: header, four status bytes and four data bytes.
const Bytes kHelloResponse = {0xED, 0xFE, 0xED, 0xAC, 0x11, 0x08, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};

// Checks the full byte stream, so any change to the header, status or HELLO data layout shows up
// here.
TEST(BridgeMain, AnswersHelloWithGoldenBytes) {
  InProcessBridge bridge;
  bridge.channel.ArriveNow(kHelloRequest);
  EXPECT_EQ(bridge.Run(), kExitNormal);
  EXPECT_EQ(bridge.channel.written, kHelloResponse);
}

TEST(BridgeMain, StartsTheVoiceAndEndsTheEngine) {
  InProcessBridge bridge;
  // With no input the first header read fails and Serve returns. The log therefore shows only
  // start-up, then Uninitialize after the voice is released.
  bridge.Run();
  EXPECT_EQ(bridge.engine.Calls(),
            (std::vector<std::string>{"Initialize", "CreateVoice", "SetPriority(0)",
                                      "GetOutputStream", "SetOutputStream(1)", "Uninitialize"}));
}

TEST(BridgeMain, ExitCodesOfAFailedStart) {
  struct Case {
    const char* failing;
    int exit_code;
    std::vector<std::string> calls;
  };
  // A failed Initialize is not paired with Uninitialize. A failed CreateVoice is. An empty call
  // list means the calls are not checked.
  const Case cases[] = {
      {"Initialize", kExitEngineUnavailable, {"Initialize"}},
      {"CreateVoice", kExitNoVoice, {"Initialize", "CreateVoice", "Uninitialize"}},
      // Results of SetPriority and of the output re-bind are ignored.
      {"SetPriority", kExitNormal, {}},
      {"GetOutputStream", kExitNormal, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    TestVoiceConfig config = testing::DefaultTestVoiceConfig();
    config.failures[c.failing] = kEFail;
    InProcessBridge bridge(config);
    bridge.channel.ArriveNow(kHelloRequest);
    EXPECT_EQ(bridge.Run(), c.exit_code);
    if (!c.calls.empty()) {
      EXPECT_EQ(bridge.engine.Calls(), c.calls);
    }
    // A failed start never reaches Serve, so nothing is written even though HELLO is waiting.
    EXPECT_EQ(bridge.channel.written.empty(), c.exit_code != kExitNormal);
  }
}

// The first frame must be in, header and payload, by 3000 ms after the wait began
// (the fake clock starts at 1000). Bytes already waiting at the deadline count.
TEST(BridgeMain, HandshakeDeadline) {
  struct Case {
    const char* name;
    std::uint64_t header_at, rest_at;
    bool answered;
  };
  // The deadline is 1000 + 3000 = 4000. Bytes arriving at 4000 still count, and bytes at 4001 do
  // not. The split is inside the header, so the deadline covers the whole read. A missed deadline
  // still exits normally, just without an answer.
  const Case cases[] = {
      {"at once", 1000, 1000, true},
      {"just before", 3999, 3999, true},
      {"at the deadline", 4000, 4000, true},
      {"just after", 4001, 4001, false},
      {"header in time, rest late", 1100, 4001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InProcessBridge bridge;
    bridge.channel.Arrive(c.header_at, std::span(kHelloRequest).first(5));
    bridge.channel.Arrive(c.rest_at, std::span(kHelloRequest).subspan(5));
    EXPECT_EQ(bridge.Run(), kExitNormal);
    EXPECT_EQ(bridge.channel.written.empty(), !c.answered);
  }
}

// After the handshake, reads have no deadline, so a HELLO at 600000 ms is still answered.
TEST(BridgeMain, NoDeadlineAfterTheHandshake) {
  InProcessBridge bridge;
  bridge.Send(Command::kHello, {}, 1000);
  bridge.Send(Command::kHello, {}, 600000);
  bridge.Run();
  EXPECT_EQ(bridge.Responses().size(), 2u);
}

TEST(BridgeMain, FirstFrameOtherThanHelloEndsSilently) {
  // Commands 0, 5, 11 and 13 as the first frame each end the bridge unanswered. The HELLO after
  // them is never read.
  for (std::uint8_t command : {0, 5, 11, 13}) {
    SCOPED_TRACE(int(command));
    InProcessBridge bridge;
    bridge.SendRaw(command, std::vector<std::uint8_t>{100, 0, 0, 0});
    bridge.Send(Command::kHello);
    EXPECT_EQ(bridge.Run(), kExitNormal);
    EXPECT_TRUE(bridge.channel.written.empty());
  }
}

// A HELLO with a payload is answered with its error, and the bridge ends; the second HELLO gets no
// answer.
TEST(BridgeMain, FailedHelloIsAnsweredThenEnds) {
  InProcessBridge bridge;
  bridge.Send(Command::kHello, Bytes{0});
  bridge.Send(Command::kHello);
  EXPECT_EQ(bridge.Run(), kExitNormal);
  EXPECT_EQ(bridge.channel.written,
            (Bytes{0xED, 0xFE, 0xED, 0xAC, 0x11, 0x04, 0x00, 0x00, 0x57, 0x00, 0x07, 0x80}));
}

// After the handshake, a bad magic or a version other than the supported one ends the bridge
// silently. Only the first HELLO is answered.
TEST(BridgeMain, DamagedHeaderAfterHandshakeEnds) {
  const Bytes damaged[] = {
      {0xEE, 0xFE, 0xED, 0xAC, 0x1A, 0x00, 0x00, 0x00},  // magic
      {0xED, 0xFE, 0xED, 0xAC, 0x2A, 0x00, 0x00, 0x00},  // version 2
      {0xED, 0xFE, 0xED, 0xAC, 0x0A, 0x00, 0x00, 0x00},  // version 0
  };
  for (const Bytes& header : damaged) {
    InProcessBridge bridge;
    bridge.Send(Command::kHello);
    bridge.channel.ArriveNow(header);
    bridge.Send(Command::kHello);
    EXPECT_EQ(bridge.Run(), kExitNormal);
    EXPECT_EQ(bridge.Responses().size(), 1u);
  }
}

TEST(BridgeMain, ShortPayloadEnds) {
  InProcessBridge bridge;
  bridge.Send(Command::kHello);
  // The header announces more payload than follows, so the read hits end of input and the bridge
  // ends without answering.
  bridge.channel.ArriveNow(Bytes{0xED, 0xFE, 0xED, 0xAC, 0x15, 0x04, 0x00, 0x00, 100, 0});
  EXPECT_EQ(bridge.Run(), kExitNormal);
  EXPECT_EQ(bridge.Responses().size(), 1u);
}

// Payloads are read in steps as they arrive; one of several steps comes
// through whole.
TEST(BridgeMain, LongPayloadIsReadWhole) {
  // The payload is 4 flag bytes + 4 count bytes + 204807 text bytes = 204815. That is read as
  // three 64 KiB steps and a last step of 8207 bytes.
  InProcessBridge bridge;
  const std::string text(200 * 1024 + 7, 'a');
  Bytes speak{0, 0, 0, 0};
  AppendString(speak, text);
  bridge.Send(Command::kHello);
  bridge.Send(Command::kSpeak, speak);
  EXPECT_EQ(bridge.Run(), kExitNormal);
  ASSERT_EQ(bridge.Responses().size(), 2u);
  EXPECT_EQ(bridge.Responses()[1].status, kSOk);
  const auto& calls = bridge.engine.Calls();
  // Exactly one Speak with the whole text shows that the steps were joined in order with nothing
  // lost or repeated.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Speak(\"" + text + "\",0x0)"), 1);
}

TEST(BridgeMain, FailedWriteEnds) {
  InProcessBridge bridge;
  // Writing the HELLO answer fails, so the loop ends before the SPEAK frame is read, and Speak is
  // never called.
  bridge.channel.fail_writes = true;
  bridge.Send(Command::kHello);
  bridge.Send(Command::kSpeak, Bytes{0, 0, 0, 0, 1, 0, 0, 0, 'a'});
  EXPECT_EQ(bridge.Run(), kExitNormal);
  for (const std::string& call : bridge.engine.Calls()) EXPECT_NE(call.rfind("Speak", 0), 0u);
}

// Sixteen voice names of 2^20 - 1 ASCII units make data past 0xFFFFFB bytes:
// nothing of the response is sent and the bridge ends.
TEST(BridgeMain, OversizedResponseIsNotSentAndEnds) {
  TestVoiceConfig config = testing::DefaultTestVoiceConfig();
  config.voices.clear();
  for (int i = 0; i < 16; ++i) {
    config.voices.push_back({u"v" + std::u16string(1, char16_t(u'a' + i)), kSOk,
                             std::u16string(kMaxTokenTextUnits - 1, u'n'), std::nullopt});
  }
  InProcessBridge bridge(config);
  bridge.Send(Command::kHello);
  bridge.Send(Command::kListVoices);
  bridge.Send(Command::kHello);
  EXPECT_EQ(bridge.Run(), kExitNormal);
  // The oversized LIST_VOICES answer writes nothing and ends the bridge. The output is only the
  // first HELLO answer, and the last HELLO is never read.
  EXPECT_EQ(bridge.channel.written, kHelloResponse);
}

TEST(WriteBridgeResponse, LargeDataGoesOutWhole) {
  testing::FakeClock clock;
  testing::ScriptedChannel channel(clock);
  const Bytes data(100000, 0x5A);
  // 100000 bytes is above the single-write limit, so the head and the data go out as two writes.
  // The length field counts the four status bytes plus the data.
  ASSERT_TRUE(WriteBridgeResponse(channel, 12, kSOk, data));
  ASSERT_EQ(channel.written.size(), 12 + data.size());
  EXPECT_EQ(Bytes(channel.written.begin(), channel.written.begin() + 12),
            (Bytes{0xED, 0xFE, 0xED, 0xAC, 0x1C, 0xA4, 0x86, 0x01, 0, 0, 0, 0}));
  // One byte over kMaxResponseData is refused before anything is written, so the written size is
  // unchanged.
  EXPECT_FALSE(WriteBridgeResponse(channel, 12, kSOk, Bytes(kMaxResponseData + 1)));
  EXPECT_EQ(channel.written.size(), 12 + data.size());
}

}  // namespace
}  // namespace quorvane::bridge::testing
