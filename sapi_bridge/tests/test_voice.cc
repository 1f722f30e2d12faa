#include "test_voice.h"

#include <algorithm>
#include <cstdio>

#include "utf_convert.h"

namespace quorvane::bridge::testing {
namespace {

std::string utf8(std::u16string_view text) { return WideToUtf8(text); }

class TestDataKey final : public DataKey {
 public:
  TestDataKey(TestSpeechEngine& engine, std::map<std::u16string, SapiText> values)
      : engine_(engine), values_(std::move(values)) {}
  HResult get_string_value(std::u16string_view name, SapiText& value) override {
    if (HResult status = engine_.call("GetStringValue", utf8(name)); failed(status)) return status;
    auto found = values_.find(std::u16string(name));
    if (found == values_.end()) return kSpErrNotFound;
    value = found->second;
    return kSOk;
  }
  HResult open_key(std::u16string_view, std::unique_ptr<DataKey>&) override {
    return kSpErrNotFound;
  }

 private:
  TestSpeechEngine& engine_;
  std::map<std::u16string, SapiText> values_;
};

class TestObjectToken final : public ObjectToken {
 public:
  TestObjectToken(TestSpeechEngine& engine, const TestToken& token)
      : engine_(engine), token_(token) {}
  HResult get_id(SapiText& id) override {
    if (failed(token_.id_status)) return token_.id_status;
    id = token_.id;
    return kSOk;
  }
  HResult get_string_value(std::u16string_view name, SapiText& value) override {
    if (!name.empty()) return kSpErrNotFound;
    value = token_.name;
    return kSOk;
  }
  HResult open_key(std::u16string_view subkey, std::unique_ptr<DataKey>& key) override {
    if (subkey != kAttributesKey || !token_.attributes) return kSpErrNotFound;
    key = std::make_unique<TestDataKey>(engine_, *token_.attributes);
    return kSOk;
  }
  const TestToken& token() const { return token_; }

 private:
  TestSpeechEngine& engine_;
  TestToken token_;
};

class TestTokenEnumerator final : public TokenEnumerator {
 public:
  TestTokenEnumerator(TestSpeechEngine& engine, const std::vector<TestToken>& tokens)
      : engine_(engine), tokens_(tokens) {}
  HResult next(std::unique_ptr<ObjectToken>& token) override {
    if (HResult status = engine_.call("Next"); failed(status)) return status;
    if (position_ >= tokens_.size()) return kSFalse;
    token = std::make_unique<TestObjectToken>(engine_, tokens_[position_++]);
    return kSOk;
  }

 private:
  TestSpeechEngine& engine_;
  std::vector<TestToken> tokens_;
  std::size_t position_ = 0;
};

class TestTokenCategory final : public TokenCategory {
 public:
  explicit TestTokenCategory(TestSpeechEngine& engine) : engine_(engine) {}
  HResult set_id(std::u16string_view path) override {
    if (HResult status = engine_.call("SetId"); failed(status)) return status;
    if (path == kVoiceCategoryPath) {
      tokens_ = &engine_.config().voices;
    } else if (path == kAudioOutputCategoryPath) {
      tokens_ = &engine_.config().outputs;
    } else {
      return kSpErrNotFound;
    }
    return kSOk;
  }
  HResult enum_tokens(std::unique_ptr<TokenEnumerator>& tokens) override {
    if (HResult status = engine_.call("EnumTokens"); failed(status)) return status;
    if (!tokens_) return kSpErrNotFound;
    tokens = std::make_unique<TestTokenEnumerator>(engine_, *tokens_);
    return kSOk;
  }

 private:
  TestSpeechEngine& engine_;
  const std::vector<TestToken>* tokens_ = nullptr;
};

class TestOutputStream final : public OutputStream {};

class TestVoice final : public SpeechVoice {
 public:
  explicit TestVoice(TestSpeechEngine& engine) : engine_(engine) {}

  HResult set_priority(std::int32_t priority) override {
    return engine_.call("SetPriority", std::to_string(priority));
  }
  HResult get_output_stream(std::unique_ptr<OutputStream>& stream) override {
    HResult status = engine_.call("GetOutputStream");
    if (!failed(status)) stream = std::make_unique<TestOutputStream>();
    return status;
  }
  HResult set_output_stream(OutputStream&, bool allow_format_changes) override {
    return engine_.call("SetOutputStream", allow_format_changes ? "1" : "0");
  }
  HResult set_output_token(ObjectToken* token, bool allow_format_changes) override {
    std::u16string id = token ? *static_cast<TestObjectToken*>(token)->token().id : u"";
    HResult status = engine_.call("SetOutputToken", (token ? utf8(id) : std::string("none")) + "," +
                                                        (allow_format_changes ? "1" : "0"));
    if (!failed(status)) engine_.state().output_id = id;
    return status;
  }
  HResult set_voice(ObjectToken& token) override {
    const std::u16string& id = *static_cast<TestObjectToken&>(token).token().id;
    HResult status = engine_.call("SetVoice", utf8(id));
    if (!failed(status)) engine_.state().voice_id = id;
    return status;
  }
  HResult get_volume(std::uint16_t& volume) override {
    HResult status = engine_.call("GetVolume");
    if (!failed(status)) volume = engine_.state().volume;
    return status;
  }
  HResult set_volume(std::uint16_t volume) override {
    HResult status = engine_.call("SetVolume", std::to_string(volume));
    if (!failed(status)) engine_.state().volume = volume;
    return status;
  }
  HResult set_rate(std::int32_t rate) override {
    HResult status = engine_.call("SetRate", std::to_string(rate));
    if (!failed(status)) engine_.state().rate = rate;
    return status;
  }
  HResult speak(std::u16string_view text, std::uint32_t flags) override {
    char flag_text[16];
    std::snprintf(flag_text, sizeof flag_text, "0x%X", flags);
    HResult status = engine_.call("Speak", "\"" + utf8(text) + "\"," + flag_text);
    if (failed(status)) return status;
    TestVoiceState& state = engine_.state();
    const std::uint64_t now = engine_.clock().now_ms();
    if (flags & kSpfPurgeBeforeSpeak) {
      state.speech_end_ms = now;
      state.remaining_ms = 0;
    }
    const std::uint64_t duration = text.size() * engine_.config().ms_per_unit;
    if (state.paused) {
      state.remaining_ms += duration;  // a paused voice holds the speech back
      return kSOk;
    }
    state.speech_end_ms = std::max(state.speech_end_ms, now) + duration;
    if (!(flags & kSpfAsync)) engine_.wait_until(state.speech_end_ms);
    return kSOk;
  }
  HResult pause() override {
    HResult status = engine_.call("Pause");
    TestVoiceState& state = engine_.state();
    if (!failed(status) && !state.paused) {
      const std::uint64_t now = engine_.clock().now_ms();
      state.remaining_ms = state.speech_end_ms > now ? state.speech_end_ms - now : 0;
      state.paused = true;
    }
    return status;
  }
  HResult resume() override {
    HResult status = engine_.call("Resume");
    TestVoiceState& state = engine_.state();
    if (!failed(status) && state.paused) {
      state.speech_end_ms = engine_.clock().now_ms() + state.remaining_ms;
      state.remaining_ms = 0;
      state.paused = false;
    }
    return status;
  }
  HResult get_status(VoiceStatus& status, SapiText& last_bookmark) override {
    HResult result = engine_.call("GetStatus");
    if (failed(result)) return result;
    const TestVoiceState& state = engine_.state();
    const bool speaking = state.paused ? state.remaining_ms > 0
                                       : engine_.clock().now_ms() < state.speech_end_ms;
    status.running_state = speaking ? kSprsIsSpeaking : kSprsDone;
    last_bookmark = engine_.config().bookmark;
    return kSOk;
  }

 private:
  TestSpeechEngine& engine_;
};

TestToken make_token(std::u16string id, std::u16string name,
                     std::optional<std::map<std::u16string, SapiText>> attributes) {
  return TestToken{std::move(id), kSOk, std::move(name), std::move(attributes)};
}

}  // namespace

TestVoiceConfig default_test_voice_config() {
  TestVoiceConfig config;
  config.voices.push_back(make_token(u"Test\\Voices\\Alpha", u"Alpha",
                                     std::map<std::u16string, SapiText>{
                                         {u"Language", u"409"},
                                         {u"Age", u"Adult"},
                                         {u"Gender", u"Female"},
                                         {u"Vendor", u"Quorvane Test"}}));
  TestToken unreadable = make_token(u"Test\\Voices\\Hidden", u"Hidden", std::nullopt);
  unreadable.id_status = kEFail;
  config.voices.push_back(unreadable);
  config.voices.push_back(make_token(u"Test\\Voices\\Beta", u"Beta", std::nullopt));
  TestToken nameless = make_token(u"Test\\Voices\\Gamma", u"", std::map<std::u16string, SapiText>{
                                                                     {u"Language", u"407"}});
  nameless.name = std::nullopt;
  config.voices.push_back(nameless);
  config.outputs.push_back(make_token(u"Test\\Outputs\\Speakers", u"Speakers", std::nullopt));
  config.outputs.push_back(make_token(u"Test\\Outputs\\Headset", u"Headset", std::nullopt));
  return config;
}

TestSpeechEngine::TestSpeechEngine(TestVoiceConfig config, MillisecondClock& clock,
                                   std::function<void(std::uint64_t)> wait_until)
    : config_(std::move(config)), clock_(clock), wait_until_(std::move(wait_until)) {}

TestSpeechEngine::~TestSpeechEngine() = default;

HResult TestSpeechEngine::call(const std::string& name, const std::string& arguments) {
  // Token reads are many and tell a test little: only engine and voice calls are logged.
  if (name != "CreateTokenCategory" && name != "Next" && name != "SetId" &&
      name != "EnumTokens" && name != "GetStringValue") {
    calls_.push_back(arguments.empty() ? name : name + "(" + arguments + ")");
  }
  auto failure = config_.failures.find(name);
  return failure == config_.failures.end() ? kSOk : failure->second;
}

HResult TestSpeechEngine::initialize() { return call("Initialize"); }
void TestSpeechEngine::uninitialize() { call("Uninitialize"); }

HResult TestSpeechEngine::create_voice(std::unique_ptr<SpeechVoice>& voice) {
  HResult status = call("CreateVoice");
  if (!failed(status)) voice = std::make_unique<TestVoice>(*this);
  return status;
}

HResult TestSpeechEngine::create_token_category(std::unique_ptr<TokenCategory>& category) {
  HResult status = call("CreateTokenCategory");
  if (!failed(status)) category = std::make_unique<TestTokenCategory>(*this);
  return status;
}

}  // namespace quorvane::bridge::testing
