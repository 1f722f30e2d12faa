/*
 * Implements the in-memory voice layer that the bridge drives in tests. TestSpeechEngine creates a
 * TestVoice and TestTokenCategory, and every object it hands out keeps a reference back to it, so
 * the engine must outlive them. Nearly every operation first goes through engine.Call, which may
 * log it and returns the failure configured for that call name, so any step can be made to fail by
 * name. Tokens are read by walking category, enumerator, object token and attribute key over the
 * config's lists. TestVoice keeps voice and output ids, volume, rate and a speaking timeline on
 * the engine clock in the engine's shared TestVoiceState.
 */
#include "tests/test_voice.h"

#include <algorithm>
#include <cstdio>

#include "common/compiler_warnings.h"
#include "core/utf_convert.h"

namespace quorvane::bridge::testing {
namespace {

// Call takes plain strings for its log and its failure lookup, so UTF-16 names are converted
// before they reach it.
std::string Utf8(std::u16string_view text) { return WideToUtf8(text); }

// The Attributes key of one token, holding its own copy of the attribute map.
class TestDataKey final : public DataKey {
 public:
  TestDataKey(TestSpeechEngine& engine, std::map<std::u16string, SapiText> values)
      : engine_(engine), values_(std::move(values)) {}
  HResult GetStringValue(std::u16string_view name, SapiText& value) override {
    // The configured GetStringValue failure wins over the lookup, so with it set even a present
    // attribute reads as failed.
    if (HResult status = engine_.Call("GetStringValue", Utf8(name)); Failed(status)) return status;
    auto found = values_.find(std::u16string(name));
    if (found == values_.end()) return kSpErrNotFound;
    value = found->second;
    return kSOk;
  }
  // Attribute keys have no subkeys here: every OpenKey is not found.
  HResult OpenKey(std::u16string_view, std::unique_ptr<DataKey>&) override {
    return kSpErrNotFound;
  }

 private:
  TestSpeechEngine& engine_;
  std::map<std::u16string, SapiText> values_;
};

// Holds its own copy of the TestToken, so changing Config() after enumeration does not change
// tokens already handed out.
class TestObjectToken final : public ObjectToken {
 public:
  TestObjectToken(TestSpeechEngine& engine, const TestToken& token)
      : engine_(engine), token_(token) {}
  HResult GetId(SapiText& id) override {
    // The id is made unreadable per token through id_status, not through the failures map; nothing
    // here goes through Call.
    if (Failed(token_.id_status)) return token_.id_status;
    id = token_.id;
    return kSOk;
  }
  HResult GetStringValue(std::u16string_view name, SapiText& value) override {
    // Only the default (empty) value name exists. It returns kSOk even for a token whose name is
    // unset, handing back the unset value.
    if (!name.empty()) return kSpErrNotFound;
    value = token_.name;
    return kSOk;
  }
  HResult OpenKey(std::u16string_view subkey, std::unique_ptr<DataKey>& key) override {
    // Only the attributes subkey opens, and only on a token that has an attribute map.
    if (subkey != kAttributesKey || !token_.attributes) return kSpErrNotFound;
    key = std::make_unique<TestDataKey>(engine_, *token_.attributes);
    return kSOk;
  }
  const TestToken& Token() const { return token_; }

 private:
  TestSpeechEngine& engine_;
  TestToken token_;
};

class TestTokenEnumerator final : public TokenEnumerator {
 public:
  TestTokenEnumerator(TestSpeechEngine& engine, const std::vector<TestToken>& tokens)
      : engine_(engine), tokens_(tokens) {}
  HResult Next(std::unique_ptr<ObjectToken>& token) override {
    // Call comes first, so a configured Next failure stops enumeration at any position. Past the
    // end, kSFalse is returned and `token` is left untouched.
    if (HResult status = engine_.Call("Next"); Failed(status)) return status;
    if (position_ >= tokens_.size()) return kSFalse;
    token = std::make_unique<TestObjectToken>(engine_, tokens_[position_++]);
    return kSOk;
  }

 private:
  TestSpeechEngine& engine_;
  std::vector<TestToken> tokens_;
  std::size_t position_ = 0;
};

// Points at one of the config's token lists rather than copying it; the list is chosen by SetId.
class TestTokenCategory final : public TokenCategory {
 public:
  explicit TestTokenCategory(TestSpeechEngine& engine) : engine_(engine) {}
  HResult SetId(std::u16string_view path) override {
    if (HResult status = engine_.Call("SetId"); Failed(status)) return status;
    // An unknown path returns kSpErrNotFound but keeps any list that an earlier SetId chose.
    if (path == kVoiceCategoryPath) {
      tokens_ = &engine_.Config().voices;
    } else if (path == kAudioOutputCategoryPath) {
      tokens_ = &engine_.Config().outputs;
    } else {
      return kSpErrNotFound;
    }
    return kSOk;
  }
  HResult EnumTokens(std::unique_ptr<TokenEnumerator>& tokens) override {
    if (HResult status = engine_.Call("EnumTokens"); Failed(status)) return status;
    // Without a successful SetId there is no list. The enumerator copies the chosen list at this
    // moment, so later Config() edits do not reach it.
    if (!tokens_) return kSpErrNotFound;
    tokens = std::make_unique<TestTokenEnumerator>(engine_, *tokens_);
    return kSOk;
  }

 private:
  TestSpeechEngine& engine_;
  const std::vector<TestToken>* tokens_ = nullptr;
};

// Carries no data: GetOutputStream and SetOutputStream only log the call and report its status.
class TestOutputStream final : public OutputStream {};

// Each setter logs through Call and changes State() only when the call does not fail, so a failed
// call leaves the state as it was.
class TestVoice final : public SpeechVoice {
 public:
  explicit TestVoice(TestSpeechEngine& engine) : engine_(engine) {}

  HResult SetPriority(std::int32_t priority) override {
    return engine_.Call("SetPriority", std::to_string(priority));
  }
  HResult GetOutputStream(std::unique_ptr<OutputStream>& stream) override {
    HResult status = engine_.Call("GetOutputStream");
    if (!Failed(status)) stream = std::make_unique<TestOutputStream>();
    return status;
  }
  HResult SetOutputStream(OutputStream&, bool allow_format_changes) override {
    return engine_.Call("SetOutputStream", allow_format_changes ? "1" : "0");
  }
  HResult SetOutputToken(ObjectToken* token, bool allow_format_changes) override {
    // A null token selects the default output: the log shows "none" and output_id becomes empty.
    // Otherwise the token must come from this layer with its id set. For example, Headset with
    // format changes allowed logs SetOutputToken(Test\Outputs\Headset,1).
    std::u16string id = token ? *static_cast<TestObjectToken*>(token)->Token().id : u"";
    HResult status = engine_.Call("SetOutputToken", (token ? Utf8(id) : std::string("none")) + "," +
                                                        (allow_format_changes ? "1" : "0"));
    if (!Failed(status)) engine_.State().output_id = id;
    return status;
  }
  HResult SetVoice(ObjectToken& token) override {
    // Same precondition as SetOutputToken: the token is a TestObjectToken whose id is set.
    const std::u16string& id = *static_cast<TestObjectToken&>(token).Token().id;
    HResult status = engine_.Call("SetVoice", Utf8(id));
    if (!Failed(status)) engine_.State().voice_id = id;
    return status;
  }
  HResult GetVolume(std::uint16_t& volume) override {
    HResult status = engine_.Call("GetVolume");
    if (!Failed(status)) volume = engine_.State().volume;
    return status;
  }
  HResult SetVolume(std::uint16_t volume) override {
    HResult status = engine_.Call("SetVolume", std::to_string(volume));
    if (!Failed(status)) engine_.State().volume = volume;
    return status;
  }
  HResult SetRate(std::int32_t rate) override {
    HResult status = engine_.Call("SetRate", std::to_string(rate));
    if (!Failed(status)) engine_.State().rate = rate;
    return status;
  }
  HResult Speak(std::u16string_view text, std::uint32_t flags) override {
    char flag_text[16];
    // Flags are logged in hex, so Speak("hi", 3) logs as Speak("hi",0x3).
    std::snprintf(flag_text, sizeof flag_text, "0x%X", flags);
    // GCC 12 -O3 false positive: "literal" + std::string taken for a 2^63-byte overlapping copy.
    QUORVANE_GCC_IGNORE_BEGIN("-Wrestrict")
    HResult status = engine_.Call("Speak", "\"" + Utf8(text) + "\"," + flag_text);
    QUORVANE_GCC_IGNORE_END
    if (Failed(status)) return status;
    TestVoiceState& state = engine_.State();
    const std::uint64_t now = engine_.Clock().NowMs();
    // A purge drops everything queued: speech ends now and any banked paused time is discarded
    // before the new text is added.
    if (flags & kSpfPurgeBeforeSpeak) {
      state.speech_end_ms = now;
      state.remaining_ms = 0;
    }
    // Time is proportional to UTF-16 units: with the default 10 ms per unit, "hello" takes 50 ms.
    const std::uint64_t duration = text.size() * engine_.Config().ms_per_unit;
    // A paused voice only banks the time, and nothing waits here, even for a synchronous Speak.
    if (state.paused) {
      state.remaining_ms += duration;  // a paused voice holds the speech back
      return kSOk;
    }
    // New speech queues after what is still playing. At now 1000 with nothing queued, "hello" ends
    // at 1050; a second "hello" spoken at 1010 ends at 1100. A synchronous Speak then passes time
    // through WaitUntil up to that end.
    state.speech_end_ms = std::max(state.speech_end_ms, now) + duration;
    if (!(flags & kSpfAsync)) engine_.WaitUntil(state.speech_end_ms);
    return kSOk;
  }
  HResult Pause() override {
    HResult status = engine_.Call("Pause");
    TestVoiceState& state = engine_.State();
    // Turns the time left into remaining_ms: an end of 1100 paused at 1040 banks 60, and speech
    // already over banks 0. A second Pause keeps the first count.
    if (!Failed(status) && !state.paused) {
      const std::uint64_t now = engine_.Clock().NowMs();
      state.remaining_ms = state.speech_end_ms > now ? state.speech_end_ms - now : 0;
      state.paused = true;
    }
    return status;
  }
  HResult Resume() override {
    HResult status = engine_.Call("Resume");
    TestVoiceState& state = engine_.State();
    if (!Failed(status) && state.paused) {
      // Restarts the countdown from now: 60 ms banked and resumed at 2000 ends at 2060.
      state.speech_end_ms = engine_.Clock().NowMs() + state.remaining_ms;
      state.remaining_ms = 0;
      state.paused = false;
    }
    return status;
  }
  HResult GetStatus(VoiceStatus& status, SapiText& last_bookmark) override {
    HResult result = engine_.Call("GetStatus");
    if (Failed(result)) return result;
    const TestVoiceState& state = engine_.State();
    // While paused, the voice counts as speaking if any time is banked. Otherwise it speaks until
    // the clock reaches speech_end_ms: at exactly 1050 the voice is done.
    const bool speaking = state.paused ? state.remaining_ms > 0
                                       : engine_.Clock().NowMs() < state.speech_end_ms;
    status.running_state = speaking ? kSprsIsSpeaking : kSprsDone;
    last_bookmark = engine_.Config().bookmark;
    return kSOk;
  }

 private:
  TestSpeechEngine& engine_;
};

TestToken MakeToken(std::u16string id, std::u16string name,
                     std::optional<std::map<std::u16string, SapiText>> attributes) {
  // Every token built here has a readable id; the default config sets an id failure afterwards on
  // the one token that needs it.
  return TestToken{std::move(id), kSOk, std::move(name), std::move(attributes)};
}

}  // namespace

TestVoiceConfig DefaultTestVoiceConfig() {
  TestVoiceConfig config;
  // Tests that enumerate rely on this order: Alpha, Hidden, Beta, Gamma.
  config.voices.push_back(MakeToken(u"Test\\Voices\\Alpha", u"Alpha",
                                     std::map<std::u16string, SapiText>{
                                         {u"Language", u"409"},
                                         {u"Age", u"Adult"},
                                         {u"Gender", u"Female"},
                                         {u"Vendor", u"Quorvane Test"}}));
  TestToken unreadable = MakeToken(u"Test\\Voices\\Hidden", u"Hidden", std::nullopt);
  unreadable.id_status = kEFail;
  config.voices.push_back(unreadable);
  config.voices.push_back(MakeToken(u"Test\\Voices\\Beta", u"Beta", std::nullopt));
  TestToken nameless = MakeToken(u"Test\\Voices\\Gamma", u"", std::map<std::u16string, SapiText>{
                                                                     {u"Language", u"407"}});
  // Gamma is built with an empty name and then unset, so its name reads as absent rather than as
  // empty.
  nameless.name = std::nullopt;
  config.voices.push_back(nameless);
  config.outputs.push_back(MakeToken(u"Test\\Outputs\\Speakers", u"Speakers", std::nullopt));
  config.outputs.push_back(MakeToken(u"Test\\Outputs\\Headset", u"Headset", std::nullopt));
  return config;
}

TestSpeechEngine::TestSpeechEngine(TestVoiceConfig config, MillisecondClock& clock,
                                   std::function<void(std::uint64_t)> wait_until)
    : config_(std::move(config)), clock_(clock), wait_until_(std::move(wait_until)) {}

TestSpeechEngine::~TestSpeechEngine() = default;

HResult TestSpeechEngine::Call(const std::string& name, const std::string& arguments) {
  // Token reads are many and tell a test little: only engine and voice calls are logged.
  if (name != "CreateTokenCategory" && name != "Next" && name != "SetId" &&
      name != "EnumTokens" && name != "GetStringValue") {
    // Entries read as Name or Name(arguments), for example SetVolume(50). Token-read calls skip
    // the log but can still fail.
    calls_.push_back(arguments.empty() ? name : name + "(" + arguments + ")");
  }
  auto failure = config_.failures.find(name);
  // The lookup uses the bare name, so a failure applies to every call of that name whatever its
  // arguments.
  return failure == config_.failures.end() ? kSOk : failure->second;
}

HResult TestSpeechEngine::Initialize() { return Call("Initialize"); }
// Uninitialize has no status to report: the call is only logged.
void TestSpeechEngine::Uninitialize() { static_cast<void>(Call("Uninitialize")); }

HResult TestSpeechEngine::CreateVoice(std::unique_ptr<SpeechVoice>& voice) {
  HResult status = Call("CreateVoice");
  // The voice is created only when the call succeeds, and it refers back to this engine.
  if (!Failed(status)) voice = std::make_unique<TestVoice>(*this);
  return status;
}

HResult TestSpeechEngine::CreateTokenCategory(std::unique_ptr<TokenCategory>& category) {
  HResult status = Call("CreateTokenCategory");
  // The category is created only when the call succeeds, and its token lists are read from this
  // engine's config.
  if (!Failed(status)) category = std::make_unique<TestTokenCategory>(*this);
  return status;
}

}  // namespace quorvane::bridge::testing
