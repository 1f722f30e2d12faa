// Requests against the in-memory test voice: payload rules, and the voice calls
// each command makes.
#include "core/bridge_commands.h"

#include <gtest/gtest.h>

#include "tests/in_process_bridge.h"

namespace quorvane::bridge::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian u32 and protocol strings, written out independently of the codec.
Bytes U32(std::uint32_t v) {
  // Writes the low byte first, so U32(100) is {100, 0, 0, 0} and U32(-7 cast to unsigned) is
  // {0xF9, 0xFF, 0xFF, 0xFF}.
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
// count_delta lets a case announce a byte count that disagrees with the bytes that follow:
// Str("Hello", -1) writes a count of 4 and then five bytes, and Str("Hello", 1) writes a count of
// 6 and then five bytes.
Bytes Str(std::string_view text, int count_delta = 0) {
  Bytes out = U32(static_cast<std::uint32_t>(text.size() + count_delta));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}
// Joins the parts in order, so a SPEAK payload is Cat({flags, string}).
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Short aliases keep each row of the request table on one line.
constexpr HResult kOk = kSOk;
constexpr HResult kInvalid = kEInvalidArg;
constexpr HResult kNotFound = kENotFound;

// One request and its expected answer: the status, and the exact data bytes after the status.
struct RequestCase {
  const char* name;
  std::uint8_t command;
  Bytes payload;
  HResult status;
  Bytes data;
};

// Each row runs in a fresh bridge. The rows show the payload rules by command: HELLO, PAUSE,
// RESUME and STOP take none, SET_RATE and SET_VOLUME take exactly four bytes, and SPEAK takes four
// bytes of flags and then a string. Volume 100 is accepted and 101 is rejected. A string count
// must match the remaining bytes exactly, and the text must be valid UTF-8 without NUL. Commands
// 0, 13 and 15 answer E_NOTIMPL whatever their payload.
const RequestCase kRequestCases[] = {
    {"HELLO again", 1, {}, kOk, U32(64)},
    {"HELLO with a payload", 1, {0}, kInvalid, {}},
    {"SET_VOICE exact id", 2, Str("Test\\Voices\\Beta"), kOk, {}},
    {"SET_VOICE other letter case", 2, Str("tEST\\voices\\BETA"), kOk, {}},
    {"SET_VOICE prefix of an id", 2, Str("Test\\Voices\\Bet"), kNotFound, {}},
    {"SET_VOICE unknown id", 2, Str("Nobody"), kNotFound, {}},
    {"SET_VOICE unreadable id never matches", 2, Str(""), kNotFound, {}},
    {"SET_VOICE count one short of the bytes", 2, Str("Test\\Voices\\Beta", -1), kInvalid, {}},
    {"SET_VOICE count past the bytes", 2, Str("Test\\Voices\\Beta", 1), kInvalid, {}},
    {"SET_VOICE shorter than a count", 2, {1, 0, 0}, kInvalid, {}},
    {"SET_VOICE with NUL", 2, Str(std::string_view("Test\0Beta", 9)), kInvalid, {}},
    {"SET_VOICE invalid UTF-8 C3 28", 2, Str("\xC3\x28"), kInvalid, {}},
    {"SET_OUTPUT default", 3, Str(""), kOk, {}},
    {"SET_OUTPUT by id", 3, Str("test\\outputs\\headset"), kOk, {}},
    {"SET_OUTPUT unknown id", 3, Str("Test\\Outputs\\Nowhere"), kNotFound, {}},
    {"SET_OUTPUT voice id is no output", 3, Str("Test\\Voices\\Alpha"), kNotFound, {}},
    {"SET_OUTPUT with NUL", 3, Str(std::string_view("a\0", 2)), kInvalid, {}},
    {"SET_RATE 4 bytes, negative", 4, U32(static_cast<std::uint32_t>(-7)), kOk, {}},
    {"SET_RATE 3 bytes", 4, {1, 0, 0}, kInvalid, {}},
    {"SET_RATE 5 bytes", 4, {1, 0, 0, 0, 0}, kInvalid, {}},
    {"SET_VOLUME 100", 5, U32(100), kOk, {}},
    {"SET_VOLUME 101", 5, U32(101), kInvalid, {}},
    {"SET_VOLUME 3 bytes", 5, {50, 0, 0}, kInvalid, {}},
    {"SPEAK text", 6, Cat({U32(1), Str("Hello")}), kOk, {}},
    {"SPEAK empty text with purge", 6, Cat({U32(3), U32(0)}), kOk, {}},
    {"SPEAK 7 bytes", 6, {1, 0, 0, 0, 0, 0, 0}, kInvalid, {}},
    {"SPEAK count one short", 6, Cat({U32(1), Str("Hello", -1)}), kInvalid, {}},
    {"SPEAK count past the bytes", 6, Cat({U32(1), Str("Hello", 1)}), kInvalid, {}},
    {"SPEAK with NUL", 6, Cat({U32(1), Str(std::string_view("He\0llo", 6))}), kInvalid, {}},
    {"SPEAK invalid UTF-8", 6, Cat({U32(1), Str("a\xC3\x28")}), kInvalid, {}},
    {"SPEAK encoded surrogate", 6, Cat({U32(1), Str("\xED\xA0\x80")}), kInvalid, {}},
    {"PAUSE", 7, {}, kOk, {}},
    {"PAUSE with payload", 7, {0}, kInvalid, {}},
    {"RESUME", 8, {}, kOk, {}},
    {"RESUME with payload", 8, {0}, kInvalid, {}},
    {"STOP", 9, {}, kOk, {}},
    {"STOP with payload", 9, {0}, kInvalid, {}},
    {"STATUS idle, no bookmark", 10, {}, kOk, Cat({U32(0), U32(0)})},
    {"STATUS with payload", 10, {0}, kInvalid, {}},
    {"LIST_VOICES with payload", 12, {0, 0, 0, 0}, kInvalid, {}},
    {"command 0", 0, {}, kENotImpl, {}},
    {"command 13", 13, {1, 2, 3}, kENotImpl, {}},
    {"command 15", 15, {}, kENotImpl, {}},
};

// HELLO, the request, HELLO: the last answer shows the bridge is still serving.
TEST(BridgeRequests, AnswerEveryPayloadRule) {
  // A fresh bridge per case, so a voice or output switched by one row cannot affect the next.
  for (const auto& c : kRequestCases) {
    SCOPED_TRACE(c.name);
    InProcessBridge bridge;
    bridge.Send(Command::kHello);
    // SendRaw takes a bare command number, so numbers without a Command value (0, 13, 15) can be
    // sent.
    bridge.SendRaw(c.command, c.payload);
    bridge.Send(Command::kHello);
    EXPECT_EQ(bridge.Run(), kExitNormal);
    const std::vector<BridgeResponse> responses = bridge.Responses();
    ASSERT_EQ(responses.size(), 3u);
    // The high nibble is the protocol version, packed as EncodeFrameHeader does, and the low
    // nibble echoes the request's command.
    EXPECT_EQ(responses[1].control, 0x10 | c.command);
    EXPECT_EQ(static_cast<std::uint32_t>(responses[1].status), static_cast<std::uint32_t>(c.status));
    EXPECT_EQ(responses[1].data, c.data);
    // The closing HELLO still gets its normal answer, so even a rejected or unknown request left
    // the bridge serving.
    EXPECT_EQ(responses[2].data, U32(64));
  }
}

// Three invalid requests: volume out of range, SPEAK with invalid UTF-8, and SET_VOICE with a
// short count. None of them may reach the voice.
TEST(BridgeRequests, RejectedPayloadCallsNothing) {
  InProcessBridge bridge;
  bridge.Send(Command::kHello);
  bridge.Send(Command::kSetVolume, U32(101));
  bridge.Send(Command::kSpeak, Cat({U32(0), Str("\xC3\x28")}));
  bridge.Send(Command::kSetVoice, Str("Test\\Voices\\Beta", -1));
  // The log is cleared before Run, so it holds every call of the session, start-up calls included.
  // None of those start with the three checked prefixes.
  bridge.engine.ClearCalls();
  bridge.Run();
  for (const std::string& call : bridge.engine.Calls()) {
    // rfind(prefix, 0) != 0 means the call does not start with that prefix.
    EXPECT_TRUE(call.rfind("SetVolume", 0) != 0 && call.rfind("Speak", 0) != 0 &&
                call.rfind("SetVoice", 0) != 0)
        << call;
  }
}

// Runs once without a payload and once with one byte. In both runs QUIT is answered and the second
// HELLO never is.
TEST(BridgeRequests, QuitAnswersThenEndsEvenWithPayload) {
  for (const Bytes& payload : {Bytes{}, Bytes{7}}) {
    InProcessBridge bridge;
    bridge.Send(Command::kHello);
    bridge.Send(Command::kQuit, payload);
    bridge.Send(Command::kHello);
    EXPECT_EQ(bridge.Run(), kExitNormal);
    const auto responses = bridge.Responses();
    // Only HELLO and QUIT are answered; the frame after QUIT is not read.
    ASSERT_EQ(responses.size(), 2u);
    // Version nibble plus command 11, the QUIT number in this protocol.
    EXPECT_EQ(responses[1].control, 0x1B);
    // A payload turns QUIT's status into E_INVALIDARG but still ends the bridge.
    EXPECT_EQ(responses[1].status, payload.empty() ? kSOk : kEInvalidArg);
  }
}

// The voice calls after the bridge's own start-up calls.
std::vector<std::string> CallsOf(InProcessBridge& bridge, Command command, const Bytes& payload) {
  // HELLO first, because any other first frame ends the bridge without running it.
  bridge.Send(Command::kHello);
  bridge.Send(command, payload);
  bridge.Run();
  std::vector<std::string> calls = bridge.engine.Calls();
  // Initialize, CreateVoice, SetPriority(0), GetOutputStream, SetOutputStream(1) before;
  // Uninitialize after.
  return std::vector<std::string>(calls.begin() + 5, calls.end() - 1);
}

// The request uses different letter case, but SetVoice receives the id as the engine spells it.
// After the switch the output is re-bound. The voice then speaks a single "a" at volume 0 and
// restores the volume it read before, so the net volume is unchanged.
TEST(SetVoice, SwitchesRebindsAndWarmsUpAtVolumeZero) {
  InProcessBridge bridge;
  bridge.engine.State().volume = 70;
  EXPECT_EQ(CallsOf(bridge, Command::kSetVoice, Str("TEST\\VOICES\\BETA")),
            (std::vector<std::string>{"SetVoice(Test\\Voices\\Beta)", "GetOutputStream",
                                      "SetOutputStream(1)", "GetVolume", "SetVolume(0)",
                                      "Speak(\"a\",0x10)", "SetVolume(70)"}));
  EXPECT_EQ(bridge.engine.State().voice_id, u"Test\\Voices\\Beta");
  EXPECT_EQ(bridge.engine.State().volume, 70);
}

// A failing injected Speak affects only the warm-up. The volume is still put back, and the answer
// carries the Speak error even though the voice did switch.
TEST(SetVoice, FailedWarmUpStillRestoresVolumeAndAnswersTheSpeakError) {
  constexpr HResult kSpeakError = static_cast<HResult>(0x8004503Cu);
  TestVoiceConfig config = testing::DefaultTestVoiceConfig();
  config.failures["Speak"] = kSpeakError;
  InProcessBridge bridge(config);
  bridge.engine.State().volume = 55;
  const auto calls = CallsOf(bridge, Command::kSetVoice, Str("Test\\Voices\\Beta"));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "SetVolume(55)");
  EXPECT_EQ(bridge.Responses()[1].status, kSpeakError);
  EXPECT_EQ(bridge.engine.State().voice_id, u"Test\\Voices\\Beta");  // switched all the same
  EXPECT_EQ(bridge.engine.State().volume, 55);
}

// An injected failure hits every call of that name. The status is the failure, and the last logged
// call is the failing one, so no later step ran. For "SetVolume", the first call, SetVolume(0),
// already fails.
TEST(SetVoice, FailingStepIsTheStatusAndStopsThere) {
  for (const char* failing : {"SetVoice", "GetVolume", "SetVolume"}) {
    SCOPED_TRACE(failing);
    TestVoiceConfig config = testing::DefaultTestVoiceConfig();
    config.failures[failing] = kEFail;
    InProcessBridge bridge(config);
    const auto calls = CallsOf(bridge, Command::kSetVoice, Str("Test\\Voices\\Beta"));
    EXPECT_EQ(bridge.Responses()[1].status, kEFail);
    EXPECT_EQ(calls.back().rfind(failing, 0), 0u) << calls.back();
  }
}

// "Alph" is a prefix of the default voice's id, not a match, so no voice call is made. The voice
// stays the default and the volume stays 42.
TEST(SetVoice, UnknownIdLeavesVoiceAndVolumeAlone) {
  InProcessBridge bridge;
  bridge.engine.State().volume = 42;
  EXPECT_TRUE(CallsOf(bridge, Command::kSetVoice, Str("Test\\Voices\\Alph")).empty());
  EXPECT_EQ(bridge.engine.State().voice_id, u"Test\\Voices\\Alpha");
  EXPECT_EQ(bridge.engine.State().volume, 42);
}

// An empty id selects the default output with format changes off (the second argument 0). An id
// selects that output with format changes on (1). Both then re-bind the stream.
TEST(SetOutput, DefaultWithoutFormatChangesThenRebind) {
  InProcessBridge bridge;
  EXPECT_EQ(CallsOf(bridge, Command::kSetOutput, Str("")),
            (std::vector<std::string>{"SetOutputToken(none,0)", "GetOutputStream",
                                      "SetOutputStream(1)"}));
  InProcessBridge by_id;
  EXPECT_EQ(CallsOf(by_id, Command::kSetOutput, Str("Test\\Outputs\\Headset")),
            (std::vector<std::string>{"SetOutputToken(Test\\Outputs\\Headset,1)",
                                      "GetOutputStream", "SetOutputStream(1)"}));
  TestVoiceConfig config = testing::DefaultTestVoiceConfig();
  config.failures["SetOutputToken"] = kEFail;
  InProcessBridge failing(config);
  // When SetOutputToken fails, nothing else is called: no re-bind follows a failed switch.
  EXPECT_EQ(CallsOf(failing, Command::kSetOutput, Str("")),
            (std::vector<std::string>{"SetOutputToken(none,0)"}));
  EXPECT_EQ(failing.Responses()[1].status, kEFail);
}

// SPEAK flags reach the voice unchanged (0x19 here). STOP shows up as an empty Speak with its own
// flags, and a negative rate passes through as a signed value.
TEST(Speak, PassesFlagsAndTextAndStopPurges) {
  InProcessBridge bridge;
  bridge.Send(Command::kHello);
  bridge.Send(Command::kSpeak, Cat({U32(0x19), Str("Grüße")}));
  bridge.Send(Command::kSpeak, Cat({U32(3), U32(0)}));
  bridge.Send(Command::kStop);
  bridge.Send(Command::kSetRate, U32(static_cast<std::uint32_t>(-10)));
  bridge.Run();
  const auto& calls = bridge.engine.Calls();
  // The last four calls before Uninitialize, one for each request after HELLO.
  const std::vector<std::string> tail(calls.end() - 5, calls.end() - 1);
  EXPECT_EQ(tail, (std::vector<std::string>{"Speak(\"Grüße\",0x19)", "Speak(\"\",0x3)",
                                            "Speak(\"\",0x13)", "SetRate(-10)"}));
}

// Arrival times move the fake clock: the test voice speaks 10 ms per unit.
TEST(Status, FollowsSpeechPauseResumeAndStop) {
  // Ten characters at 10 ms take 100 ms. The pause at 60 leaves 40 ms, and resuming at 500 ends
  // the speech at 540. So STATUS at 520 still reports speaking and STATUS at 545 reports silent.
  InProcessBridge bridge;
  const std::uint64_t t = bridge.clock.now;
  bridge.Send(Command::kHello, {}, t);
  bridge.Send(Command::kSpeak, Cat({U32(kSpfAsync), Str("0123456789")}), t);  // 100 ms
  bridge.Send(Command::kStatus, {}, t + 50);   // speaking
  bridge.Send(Command::kPause, {}, t + 60);
  bridge.Send(Command::kStatus, {}, t + 500);  // paused, still speaking
  bridge.Send(Command::kResume, {}, t + 500);
  bridge.Send(Command::kStatus, {}, t + 520);  // 40 ms were left
  bridge.Send(Command::kStatus, {}, t + 545);  // done
  bridge.Send(Command::kSpeak, Cat({U32(kSpfAsync), Str("0123456789")}), t + 600);
  bridge.Send(Command::kStop, {}, t + 610);
  bridge.Send(Command::kStatus, {}, t + 611);  // stopped
  bridge.Run();
  // Responses are indexed in request order: 0 HELLO, 1 SPEAK, 2/4/6/7 the STATUS requests before
  // the second SPEAK, 8 SPEAK, 9 STOP, 10 STATUS.
  const auto responses = bridge.Responses();
  ASSERT_EQ(responses.size(), 11u);
  // STATUS data is a u32 speaking flag followed by the bookmark as a protocol string; no bookmark
  // gives a count of 0.
  const Bytes speaking = Cat({U32(1), U32(0)}), silent = Cat({U32(0), U32(0)});
  EXPECT_EQ(responses[2].data, speaking);
  EXPECT_EQ(responses[4].data, speaking);
  EXPECT_EQ(responses[6].data, speaking);
  EXPECT_EQ(responses[7].data, silent);
  EXPECT_EQ(responses[10].data, silent);
}

// Flags 0 make SPEAK synchronous. Its answer comes after the 100 ms of speech, so the following
// STATUS finds the voice silent and the clock moved on by at least that much.
TEST(Status, SynchronousSpeakAnswersAfterTheSpeech) {
  InProcessBridge bridge;
  bridge.Send(Command::kHello);
  bridge.Send(Command::kSpeak, Cat({U32(0), Str("0123456789")}));
  bridge.Send(Command::kStatus);
  const std::uint64_t start = bridge.clock.now;
  bridge.Run();
  EXPECT_GE(bridge.clock.now, start + 100);
  EXPECT_EQ(bridge.Responses()[2].data, Cat({U32(0), U32(0)}));
}

// Bookmark the test voice reports, and the STATUS answer it must produce.
struct BookmarkCase {
  const char* name;
  SapiText bookmark;
  HResult status;
  Bytes data;
};

// The bookmark goes out as UTF-8, so é becomes the two bytes C3 A9. kMaxTokenTextUnits - 1 units
// still fit. At kMaxTokenTextUnits the read fails with E_INVALIDARG, but the data is still sent,
// with the speaking flag and an empty bookmark.
TEST(Status, ReportsTheBookmark) {
  const BookmarkCase cases[] = {
      {"none", std::nullopt, kSOk, Cat({U32(0), U32(0)})},
      {"named", u"Kapitel \u00E9", kSOk, Cat({U32(0), Str("Kapitel \xC3\xA9")})},
      {"longest usable", std::u16string(kMaxTokenTextUnits - 1, u'x'), kSOk,
       Cat({U32(0), Str(std::string(kMaxTokenTextUnits - 1, 'x'))})},
      {"no terminator within the limit", std::u16string(kMaxTokenTextUnits, u'x'), kEInvalidArg,
       Cat({U32(0), U32(0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestVoiceConfig config = testing::DefaultTestVoiceConfig();
    config.bookmark = c.bookmark;
    InProcessBridge bridge(config);
    bridge.Send(Command::kHello);
    bridge.Send(Command::kStatus);
    bridge.Run();
    ASSERT_EQ(bridge.Responses().size(), 2u);
    EXPECT_EQ(bridge.Responses()[1].status, c.status);
    EXPECT_EQ(bridge.Responses()[1].data, c.data);
  }
}

// When GetStatus itself fails, its code becomes the status and no data is sent.
TEST(Status, FailedGetStatusSendsNoData) {
  TestVoiceConfig config = testing::DefaultTestVoiceConfig();
  config.failures["GetStatus"] = static_cast<HResult>(0x80045001u);
  InProcessBridge bridge(config);
  bridge.Send(Command::kHello);
  bridge.Send(Command::kStatus);
  bridge.Run();
  EXPECT_EQ(bridge.Responses()[1].status, static_cast<HResult>(0x80045001u));
  EXPECT_TRUE(bridge.Responses()[1].data.empty());
}

// The data is a u32 voice count, then for each voice its id followed by five attribute strings. A
// voice whose id cannot be read is left out and not counted, which is why the count is 3.
// Attributes the voice lacks are sent as empty strings.
TEST(ListVoices, SkipsUnreadableIdsAndFillsMissingFieldsWithEmptyStrings) {
  InProcessBridge bridge;
  bridge.Send(Command::kHello);
  bridge.Send(Command::kListVoices);
  bridge.Run();
  const Bytes expected = Cat({U32(3),
                              Str("Test\\Voices\\Alpha"), Str("Alpha"), Str("409"), Str("Adult"),
                              Str("Female"), Str("Quorvane Test"),
                              Str("Test\\Voices\\Beta"), Str("Beta"), Str(""), Str(""), Str(""),
                              Str(""),
                              Str("Test\\Voices\\Gamma"), Str(""), Str("407"), Str(""), Str(""),
                              Str("")});
  ASSERT_EQ(bridge.Responses().size(), 2u);
  EXPECT_EQ(bridge.Responses()[1].status, kSOk);
  EXPECT_EQ(bridge.Responses()[1].data, expected);
}

TEST(ListVoices, NoVoicesAndFailures) {
  TestVoiceConfig empty = testing::DefaultTestVoiceConfig();
  empty.voices.clear();
  InProcessBridge none(empty);
  none.Send(Command::kHello);
  none.Send(Command::kListVoices);
  none.Run();
  EXPECT_EQ(none.Responses()[1].status, kSOk);
  // No voices is not an error: status S_OK and a count of 0.
  EXPECT_EQ(none.Responses()[1].data, U32(0));

  // A failure at any step of the voice enumeration becomes LIST_VOICES' status, with no data.
  // SET_VOICE then answers the same error, since it finds its voice through the same enumeration.
  for (const char* failing : {"CreateTokenCategory", "SetId", "EnumTokens", "Next"}) {
    SCOPED_TRACE(failing);
    TestVoiceConfig config = testing::DefaultTestVoiceConfig();
    config.failures[failing] = static_cast<HResult>(0x80045039u);
    InProcessBridge bridge(config);
    bridge.Send(Command::kHello);
    bridge.Send(Command::kListVoices);
    bridge.Send(Command::kSetVoice, Str("Test\\Voices\\Alpha"));
    bridge.Run();
    ASSERT_EQ(bridge.Responses().size(), 3u);
    EXPECT_EQ(bridge.Responses()[1].status, static_cast<HResult>(0x80045039u));
    EXPECT_TRUE(bridge.Responses()[1].data.empty());
    EXPECT_EQ(bridge.Responses()[2].status, static_cast<HResult>(0x80045039u));
  }
}

}  // namespace
}  // namespace quorvane::bridge::testing
