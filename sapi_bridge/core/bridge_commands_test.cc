// Requests against the in-memory test voice: payload rules, and the voice calls
// each command makes.
#include "bridge_commands.h"

#include <gtest/gtest.h>

#include "in_process_bridge.h"

namespace quorvane::bridge {
namespace {

using testing::BridgeResponse;
using testing::InProcessBridge;
using testing::TestVoiceConfig;
using Bytes = std::vector<std::uint8_t>;

// Little-endian u32 and protocol strings, written out independently of the codec.
Bytes u32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
Bytes str(std::string_view text, int count_delta = 0) {
  Bytes out = u32(static_cast<std::uint32_t>(text.size() + count_delta));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

constexpr HResult kOk = kSOk;
constexpr HResult kInvalid = kEInvalidArg;
constexpr HResult kNotFound = kENotFound;

struct RequestCase {
  const char* name;
  std::uint8_t command;
  Bytes payload;
  HResult status;
  Bytes data;
};

const RequestCase kRequestCases[] = {
    {"HELLO again", 1, {}, kOk, u32(64)},
    {"HELLO with a payload", 1, {0}, kInvalid, {}},
    {"SET_VOICE exact id", 2, str("Test\\Voices\\Beta"), kOk, {}},
    {"SET_VOICE other letter case", 2, str("tEST\\voices\\BETA"), kOk, {}},
    {"SET_VOICE prefix of an id", 2, str("Test\\Voices\\Bet"), kNotFound, {}},
    {"SET_VOICE unknown id", 2, str("Nobody"), kNotFound, {}},
    {"SET_VOICE unreadable id never matches", 2, str(""), kNotFound, {}},
    {"SET_VOICE count one short of the bytes", 2, str("Test\\Voices\\Beta", -1), kInvalid, {}},
    {"SET_VOICE count past the bytes", 2, str("Test\\Voices\\Beta", 1), kInvalid, {}},
    {"SET_VOICE shorter than a count", 2, {1, 0, 0}, kInvalid, {}},
    {"SET_VOICE with NUL", 2, str(std::string_view("Test\0Beta", 9)), kInvalid, {}},
    {"SET_VOICE invalid UTF-8 C3 28", 2, str("\xC3\x28"), kInvalid, {}},
    {"SET_OUTPUT default", 3, str(""), kOk, {}},
    {"SET_OUTPUT by id", 3, str("test\\outputs\\headset"), kOk, {}},
    {"SET_OUTPUT unknown id", 3, str("Test\\Outputs\\Nowhere"), kNotFound, {}},
    {"SET_OUTPUT voice id is no output", 3, str("Test\\Voices\\Alpha"), kNotFound, {}},
    {"SET_OUTPUT with NUL", 3, str(std::string_view("a\0", 2)), kInvalid, {}},
    {"SET_RATE 4 bytes, negative", 4, u32(static_cast<std::uint32_t>(-7)), kOk, {}},
    {"SET_RATE 3 bytes", 4, {1, 0, 0}, kInvalid, {}},
    {"SET_RATE 5 bytes", 4, {1, 0, 0, 0, 0}, kInvalid, {}},
    {"SET_VOLUME 100", 5, u32(100), kOk, {}},
    {"SET_VOLUME 101", 5, u32(101), kInvalid, {}},
    {"SET_VOLUME 3 bytes", 5, {50, 0, 0}, kInvalid, {}},
    {"SPEAK text", 6, cat({u32(1), str("Hello")}), kOk, {}},
    {"SPEAK empty text with purge", 6, cat({u32(3), u32(0)}), kOk, {}},
    {"SPEAK 7 bytes", 6, {1, 0, 0, 0, 0, 0, 0}, kInvalid, {}},
    {"SPEAK count one short", 6, cat({u32(1), str("Hello", -1)}), kInvalid, {}},
    {"SPEAK count past the bytes", 6, cat({u32(1), str("Hello", 1)}), kInvalid, {}},
    {"SPEAK with NUL", 6, cat({u32(1), str(std::string_view("He\0llo", 6))}), kInvalid, {}},
    {"SPEAK invalid UTF-8", 6, cat({u32(1), str("a\xC3\x28")}), kInvalid, {}},
    {"SPEAK encoded surrogate", 6, cat({u32(1), str("\xED\xA0\x80")}), kInvalid, {}},
    {"PAUSE", 7, {}, kOk, {}},
    {"PAUSE with payload", 7, {0}, kInvalid, {}},
    {"RESUME", 8, {}, kOk, {}},
    {"RESUME with payload", 8, {0}, kInvalid, {}},
    {"STOP", 9, {}, kOk, {}},
    {"STOP with payload", 9, {0}, kInvalid, {}},
    {"STATUS idle, no bookmark", 10, {}, kOk, cat({u32(0), u32(0)})},
    {"STATUS with payload", 10, {0}, kInvalid, {}},
    {"LIST_VOICES with payload", 12, {0, 0, 0, 0}, kInvalid, {}},
    {"command 0", 0, {}, kENotImpl, {}},
    {"command 13", 13, {1, 2, 3}, kENotImpl, {}},
    {"command 15", 15, {}, kENotImpl, {}},
};

// HELLO, the request, HELLO: the last answer shows the bridge is still serving.
TEST(BridgeRequests, AnswerEveryPayloadRule) {
  for (const auto& c : kRequestCases) {
    SCOPED_TRACE(c.name);
    InProcessBridge bridge;
    bridge.send(Command::kHello);
    bridge.send_raw(c.command, c.payload);
    bridge.send(Command::kHello);
    EXPECT_EQ(bridge.run(), kExitNormal);
    const std::vector<BridgeResponse> responses = bridge.responses();
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[1].control, 0x10 | c.command);
    EXPECT_EQ(static_cast<std::uint32_t>(responses[1].status), static_cast<std::uint32_t>(c.status));
    EXPECT_EQ(responses[1].data, c.data);
    EXPECT_EQ(responses[2].data, u32(64));
  }
}

TEST(BridgeRequests, RejectedPayloadCallsNothing) {
  InProcessBridge bridge;
  bridge.send(Command::kHello);
  bridge.send(Command::kSetVolume, u32(101));
  bridge.send(Command::kSpeak, cat({u32(0), str("\xC3\x28")}));
  bridge.send(Command::kSetVoice, str("Test\\Voices\\Beta", -1));
  bridge.engine.clear_calls();
  bridge.run();
  for (const std::string& call : bridge.engine.calls()) {
    EXPECT_TRUE(call.rfind("SetVolume", 0) != 0 && call.rfind("Speak", 0) != 0 &&
                call.rfind("SetVoice", 0) != 0)
        << call;
  }
}

TEST(BridgeRequests, QuitAnswersThenEndsEvenWithPayload) {
  for (const Bytes& payload : {Bytes{}, Bytes{7}}) {
    InProcessBridge bridge;
    bridge.send(Command::kHello);
    bridge.send(Command::kQuit, payload);
    bridge.send(Command::kHello);
    EXPECT_EQ(bridge.run(), kExitNormal);
    const auto responses = bridge.responses();
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[1].control, 0x1B);
    EXPECT_EQ(responses[1].status, payload.empty() ? kSOk : kEInvalidArg);
  }
}

// The voice calls after the bridge's own start-up calls.
std::vector<std::string> calls_of(InProcessBridge& bridge, Command command, const Bytes& payload) {
  bridge.send(Command::kHello);
  bridge.send(command, payload);
  bridge.run();
  std::vector<std::string> calls = bridge.engine.calls();
  // Initialize, CreateVoice, SetPriority(0), GetOutputStream, SetOutputStream(1) before;
  // Uninitialize after.
  return std::vector<std::string>(calls.begin() + 5, calls.end() - 1);
}

TEST(SetVoice, SwitchesRebindsAndWarmsUpAtVolumeZero) {
  InProcessBridge bridge;
  bridge.engine.state().volume = 70;
  EXPECT_EQ(calls_of(bridge, Command::kSetVoice, str("TEST\\VOICES\\BETA")),
            (std::vector<std::string>{"SetVoice(Test\\Voices\\Beta)", "GetOutputStream",
                                      "SetOutputStream(1)", "GetVolume", "SetVolume(0)",
                                      "Speak(\"a\",0x10)", "SetVolume(70)"}));
  EXPECT_EQ(bridge.engine.state().voice_id, u"Test\\Voices\\Beta");
  EXPECT_EQ(bridge.engine.state().volume, 70);
}

TEST(SetVoice, FailedWarmUpStillRestoresVolumeAndAnswersTheSpeakError) {
  constexpr HResult kSpeakError = static_cast<HResult>(0x8004503Cu);
  TestVoiceConfig config = testing::default_test_voice_config();
  config.failures["Speak"] = kSpeakError;
  InProcessBridge bridge(config);
  bridge.engine.state().volume = 55;
  const auto calls = calls_of(bridge, Command::kSetVoice, str("Test\\Voices\\Beta"));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "SetVolume(55)");
  EXPECT_EQ(bridge.responses()[1].status, kSpeakError);
  EXPECT_EQ(bridge.engine.state().voice_id, u"Test\\Voices\\Beta");  // switched all the same
  EXPECT_EQ(bridge.engine.state().volume, 55);
}

TEST(SetVoice, FailingStepIsTheStatusAndStopsThere) {
  for (const char* failing : {"SetVoice", "GetVolume", "SetVolume"}) {
    SCOPED_TRACE(failing);
    TestVoiceConfig config = testing::default_test_voice_config();
    config.failures[failing] = kEFail;
    InProcessBridge bridge(config);
    const auto calls = calls_of(bridge, Command::kSetVoice, str("Test\\Voices\\Beta"));
    EXPECT_EQ(bridge.responses()[1].status, kEFail);
    EXPECT_EQ(calls.back().rfind(failing, 0), 0u) << calls.back();
  }
}

TEST(SetVoice, UnknownIdLeavesVoiceAndVolumeAlone) {
  InProcessBridge bridge;
  bridge.engine.state().volume = 42;
  EXPECT_TRUE(calls_of(bridge, Command::kSetVoice, str("Test\\Voices\\Alph")).empty());
  EXPECT_EQ(bridge.engine.state().voice_id, u"Test\\Voices\\Alpha");
  EXPECT_EQ(bridge.engine.state().volume, 42);
}

TEST(SetOutput, DefaultWithoutFormatChangesThenRebind) {
  InProcessBridge bridge;
  EXPECT_EQ(calls_of(bridge, Command::kSetOutput, str("")),
            (std::vector<std::string>{"SetOutputToken(none,0)", "GetOutputStream",
                                      "SetOutputStream(1)"}));
  InProcessBridge by_id;
  EXPECT_EQ(calls_of(by_id, Command::kSetOutput, str("Test\\Outputs\\Headset")),
            (std::vector<std::string>{"SetOutputToken(Test\\Outputs\\Headset,1)",
                                      "GetOutputStream", "SetOutputStream(1)"}));
  TestVoiceConfig config = testing::default_test_voice_config();
  config.failures["SetOutputToken"] = kEFail;
  InProcessBridge failing(config);
  EXPECT_EQ(calls_of(failing, Command::kSetOutput, str("")),
            (std::vector<std::string>{"SetOutputToken(none,0)"}));
  EXPECT_EQ(failing.responses()[1].status, kEFail);
}

TEST(Speak, PassesFlagsAndTextAndStopPurges) {
  InProcessBridge bridge;
  bridge.send(Command::kHello);
  bridge.send(Command::kSpeak, cat({u32(0x19), str("Grüße")}));
  bridge.send(Command::kSpeak, cat({u32(3), u32(0)}));
  bridge.send(Command::kStop);
  bridge.send(Command::kSetRate, u32(static_cast<std::uint32_t>(-10)));
  bridge.run();
  const auto& calls = bridge.engine.calls();
  const std::vector<std::string> tail(calls.end() - 5, calls.end() - 1);
  EXPECT_EQ(tail, (std::vector<std::string>{"Speak(\"Grüße\",0x19)", "Speak(\"\",0x3)",
                                            "Speak(\"\",0x13)", "SetRate(-10)"}));
}

// Arrival times move the fake clock: the test voice speaks 10 ms per unit.
TEST(Status, FollowsSpeechPauseResumeAndStop) {
  InProcessBridge bridge;
  const std::uint64_t t = bridge.clock.now;
  bridge.send(Command::kHello, {}, t);
  bridge.send(Command::kSpeak, cat({u32(kSpfAsync), str("0123456789")}), t);  // 100 ms
  bridge.send(Command::kStatus, {}, t + 50);   // speaking
  bridge.send(Command::kPause, {}, t + 60);
  bridge.send(Command::kStatus, {}, t + 500);  // paused, still speaking
  bridge.send(Command::kResume, {}, t + 500);
  bridge.send(Command::kStatus, {}, t + 520);  // 40 ms were left
  bridge.send(Command::kStatus, {}, t + 545);  // done
  bridge.send(Command::kSpeak, cat({u32(kSpfAsync), str("0123456789")}), t + 600);
  bridge.send(Command::kStop, {}, t + 610);
  bridge.send(Command::kStatus, {}, t + 611);  // stopped
  bridge.run();
  const auto responses = bridge.responses();
  ASSERT_EQ(responses.size(), 11u);
  const Bytes speaking = cat({u32(1), u32(0)}), silent = cat({u32(0), u32(0)});
  EXPECT_EQ(responses[2].data, speaking);
  EXPECT_EQ(responses[4].data, speaking);
  EXPECT_EQ(responses[6].data, speaking);
  EXPECT_EQ(responses[7].data, silent);
  EXPECT_EQ(responses[10].data, silent);
}

TEST(Status, SynchronousSpeakAnswersAfterTheSpeech) {
  InProcessBridge bridge;
  bridge.send(Command::kHello);
  bridge.send(Command::kSpeak, cat({u32(0), str("0123456789")}));
  bridge.send(Command::kStatus);
  const std::uint64_t start = bridge.clock.now;
  bridge.run();
  EXPECT_GE(bridge.clock.now, start + 100);
  EXPECT_EQ(bridge.responses()[2].data, cat({u32(0), u32(0)}));
}

struct BookmarkCase {
  const char* name;
  SapiText bookmark;
  HResult status;
  Bytes data;
};

TEST(Status, ReportsTheBookmark) {
  const BookmarkCase cases[] = {
      {"none", std::nullopt, kSOk, cat({u32(0), u32(0)})},
      {"named", u"Kapitel \u00E9", kSOk, cat({u32(0), str("Kapitel \xC3\xA9")})},
      {"longest usable", std::u16string(kMaxTokenTextUnits - 1, u'x'), kSOk,
       cat({u32(0), str(std::string(kMaxTokenTextUnits - 1, 'x'))})},
      {"no terminator within the limit", std::u16string(kMaxTokenTextUnits, u'x'), kEInvalidArg,
       cat({u32(0), u32(0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestVoiceConfig config = testing::default_test_voice_config();
    config.bookmark = c.bookmark;
    InProcessBridge bridge(config);
    bridge.send(Command::kHello);
    bridge.send(Command::kStatus);
    bridge.run();
    ASSERT_EQ(bridge.responses().size(), 2u);
    EXPECT_EQ(bridge.responses()[1].status, c.status);
    EXPECT_EQ(bridge.responses()[1].data, c.data);
  }
}

TEST(Status, FailedGetStatusSendsNoData) {
  TestVoiceConfig config = testing::default_test_voice_config();
  config.failures["GetStatus"] = static_cast<HResult>(0x80045001u);
  InProcessBridge bridge(config);
  bridge.send(Command::kHello);
  bridge.send(Command::kStatus);
  bridge.run();
  EXPECT_EQ(bridge.responses()[1].status, static_cast<HResult>(0x80045001u));
  EXPECT_TRUE(bridge.responses()[1].data.empty());
}

TEST(ListVoices, SkipsUnreadableIdsAndFillsMissingFieldsWithEmptyStrings) {
  InProcessBridge bridge;
  bridge.send(Command::kHello);
  bridge.send(Command::kListVoices);
  bridge.run();
  const Bytes expected = cat({u32(3),
                              str("Test\\Voices\\Alpha"), str("Alpha"), str("409"), str("Adult"),
                              str("Female"), str("Quorvane Test"),
                              str("Test\\Voices\\Beta"), str("Beta"), str(""), str(""), str(""),
                              str(""),
                              str("Test\\Voices\\Gamma"), str(""), str("407"), str(""), str(""),
                              str("")});
  ASSERT_EQ(bridge.responses().size(), 2u);
  EXPECT_EQ(bridge.responses()[1].status, kSOk);
  EXPECT_EQ(bridge.responses()[1].data, expected);
}

TEST(ListVoices, NoVoicesAndFailures) {
  TestVoiceConfig empty = testing::default_test_voice_config();
  empty.voices.clear();
  InProcessBridge none(empty);
  none.send(Command::kHello);
  none.send(Command::kListVoices);
  none.run();
  EXPECT_EQ(none.responses()[1].status, kSOk);
  EXPECT_EQ(none.responses()[1].data, u32(0));

  for (const char* failing : {"CreateTokenCategory", "SetId", "EnumTokens", "Next"}) {
    SCOPED_TRACE(failing);
    TestVoiceConfig config = testing::default_test_voice_config();
    config.failures[failing] = static_cast<HResult>(0x80045039u);
    InProcessBridge bridge(config);
    bridge.send(Command::kHello);
    bridge.send(Command::kListVoices);
    bridge.send(Command::kSetVoice, str("Test\\Voices\\Alpha"));
    bridge.run();
    ASSERT_EQ(bridge.responses().size(), 3u);
    EXPECT_EQ(bridge.responses()[1].status, static_cast<HResult>(0x80045039u));
    EXPECT_TRUE(bridge.responses()[1].data.empty());
    EXPECT_EQ(bridge.responses()[2].status, static_cast<HResult>(0x80045039u));
  }
}

}  // namespace
}  // namespace quorvane::bridge
