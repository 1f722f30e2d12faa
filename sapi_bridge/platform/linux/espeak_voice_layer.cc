/*
 * Adapts eSpeak NG to the bridge's voice interfaces. A token category lists either the installed
 * voices or the two audio outputs as tokens, whose attributes are served through a one-level data
 * key. Each voice owns a PcmPlayer fed by an EspeakSynthesizer. Speak converts the text to UTF-8,
 * opens a player utterance and queues the text for synthesis, waiting for it to be heard unless
 * the call is asynchronous. Voice selection, rate and engine start-up go straight to eSpeak NG
 * under espeak_lock, while volume, pause and output choice act on the player. CreateVoice passes
 * on the sample rate that Initialize read from eSpeak NG.
 */
#include "platform/linux/espeak_voice_layer.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/utf_convert.h"
#include "platform/linux/audio_sinks.h"
#include "platform/linux/espeak_synthesizer.h"
#include "platform/linux/pcm_player.h"

namespace quorvane::bridge {
namespace {

// Voice token ids are this prefix followed by eSpeak NG's voice identifier: identifier "x" gives
// "espeak-ng/x".
constexpr std::string_view kVoiceIdPrefix = "espeak-ng/";
constexpr std::u16string_view kDefaultOutputId = u"audio-output/default";
constexpr std::u16string_view kSilentOutputId = u"audio-output/silent";
constexpr std::u16string_view kVendor = u"eSpeak NG";
// The speak flag that marks the text as a file name; Speak answers kENotImpl when it is set.
constexpr std::uint32_t kSpfIsFilename = 0x4;
// eSpeak NG's normal speed in words per minute, the speed that rate 0 maps to.
constexpr int kNormalWordsPerMinute = espeakRATE_NORMAL;

std::u16string Wide(std::string_view utf8) {
  // eSpeak NG's texts are UTF-8; anything it gets wrong reads as an empty field.
  return Utf8ToWide(utf8);
}

enum class OutputKind { kDefault, kSilent };

// One token's contents, copied into each token an enumerator hands out. voice_identifier stays
// empty for output tokens, and that is how SetOutputToken and SetVoice tell the two kinds apart.
struct TokenData {
  std::u16string id;
  std::u16string name;
  std::map<std::u16string, std::u16string> attributes;
  std::string voice_identifier;  // voices only
  OutputKind output = OutputKind::kDefault;  // outputs only
};

// The Attributes subkey of a token: a flat map of string values with no subkeys of its own.
class EspeakDataKey final : public DataKey {
 public:
  explicit EspeakDataKey(std::map<std::u16string, std::u16string> values)
      : values_(std::move(values)) {}
  // The name must match exactly. A missing attribute answers kSpErrNotFound, while an attribute
  // stored as "" is found and comes back empty.
  HResult GetStringValue(std::u16string_view name, SapiText& value) override {
    auto found = values_.find(std::u16string(name));
    if (found == values_.end()) return kSpErrNotFound;
    value = found->second;
    return kSOk;
  }
  HResult OpenKey(std::u16string_view, std::unique_ptr<DataKey>&) override {
    return kSpErrNotFound;
  }

 private:
  std::map<std::u16string, std::u16string> values_;
};

class EspeakToken final : public ObjectToken {
 public:
  explicit EspeakToken(TokenData data) : data_(std::move(data)) {}
  HResult GetId(SapiText& id) override {
    id = data_.id;
    return kSOk;
  }
  // Only the default value (the empty name) exists, and it holds the display name; any named value
  // answers not found.
  HResult GetStringValue(std::u16string_view name, SapiText& value) override {
    if (!name.empty()) return kSpErrNotFound;
    value = data_.name;
    return kSOk;
  }
  // Only the attributes subkey opens, and each open gets its own copy of the attribute map.
  HResult OpenKey(std::u16string_view subkey, std::unique_ptr<DataKey>& key) override {
    if (subkey != kAttributesKey) return kSpErrNotFound;
    key = std::make_unique<EspeakDataKey>(data_.attributes);
    return kSOk;
  }
  const TokenData& Data() const { return data_; }

 private:
  TokenData data_;
};

// Hands out each token once, in list order, as a fresh EspeakToken copy. After the last one, every
// call answers kSFalse.
class EspeakTokenEnumerator final : public TokenEnumerator {
 public:
  explicit EspeakTokenEnumerator(std::vector<TokenData> tokens) : tokens_(std::move(tokens)) {}
  HResult Next(std::unique_ptr<ObjectToken>& token) override {
    if (position_ >= tokens_.size()) return kSFalse;
    token = std::make_unique<EspeakToken>(tokens_[position_++]);
    return kSOk;
  }

 private:
  std::vector<TokenData> tokens_;
  std::size_t position_ = 0;
};

// Takes a snapshot of the installed voices under espeak_lock. Voices without an identifier are
// skipped, because the identifier is what SetVoice selects by.
std::vector<TokenData> VoiceTokens() {
  std::vector<TokenData> tokens;
  MutexLock lock(espeak_lock);
  const espeak_VOICE** voices = espeak_ListVoices(nullptr);
  for (std::size_t i = 0; voices && voices[i]; ++i) {
    const espeak_VOICE& voice = *voices[i];
    if (!voice.identifier) continue;
    TokenData token;
    token.voice_identifier = voice.identifier;
    token.id = Wide(std::string(kVoiceIdPrefix) + voice.identifier);
    token.name = voice.name ? Wide(voice.name) : u"";
    // The language list is (priority byte, tag, NUL) pairs: the first tag is the main one.
    token.attributes[u"Language"] =
        voice.languages && voice.languages[0] ? Wide(voice.languages + 1) : u"";
    // An age of 0 becomes an empty string, and any other age its decimal form: 30 becomes "30".
    token.attributes[u"Age"] = voice.age ? Wide(std::to_string(voice.age)) : u"";
    // Gender codes 1 and 2 map to Male and Female; any other code leaves the attribute empty.
    token.attributes[u"Gender"] = voice.gender == 1 ? u"Male" : voice.gender == 2 ? u"Female" : u"";
    token.attributes[u"Vendor"] = std::u16string(kVendor);
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// The two fixed output tokens, default device first, both with vendor Quorvane. Neither carries a
// voice identifier.
std::vector<TokenData> OutputTokens() {
  TokenData device;
  device.id = kDefaultOutputId;
  device.name = u"Default sound output";
  device.output = OutputKind::kDefault;
  TokenData silent;
  silent.id = kSilentOutputId;
  silent.name = u"Silent output";
  silent.output = OutputKind::kSilent;
  for (TokenData* token : {&device, &silent}) {
    token->attributes[u"Vendor"] = u"Quorvane";
  }
  return {device, silent};
}

// EnumTokens answers not found until SetId has succeeded once. A later SetId with an unknown path
// fails and keeps the earlier kind.
class EspeakTokenCategory final : public TokenCategory {
 public:
  HResult SetId(std::u16string_view path) override {
    if (path == kVoiceCategoryPath) {
      kind_ = Kind::kVoices;
    } else if (path == kAudioOutputCategoryPath) {
      kind_ = Kind::kOutputs;
    } else {
      return kSpErrNotFound;
    }
    return kSOk;
  }
  HResult EnumTokens(std::unique_ptr<TokenEnumerator>& tokens) override {
    switch (kind_) {
      case Kind::kNone:
        return kSpErrNotFound;
      case Kind::kVoices:
        // The voices are listed anew on each enumeration, so each enumeration reflects what eSpeak
        // NG reports at that moment.
        tokens = std::make_unique<EspeakTokenEnumerator>(VoiceTokens());
        return kSOk;
      case Kind::kOutputs:
        tokens = std::make_unique<EspeakTokenEnumerator>(OutputTokens());
        return kSOk;
    }
    return kEFail;
  }

 private:
  enum class Kind { kNone, kVoices, kOutputs } kind_ = Kind::kNone;
};

// The stream only records which output kind it stands for; SetOutputStream reads that kind back.
class EspeakOutputStream final : public OutputStream {
 public:
  explicit EspeakOutputStream(OutputKind kind) : kind(kind) {}
  OutputKind kind;
};

// The bookmark element of SAPI's XML becomes eSpeak NG's SSML mark.
std::string MarksAsSsml(std::string text) {
  constexpr std::string_view kBookmark = "<bookmark mark=";
  constexpr std::string_view kMark = "<mark name=";
  // The search resumes just past the inserted "<mark name=", so the text it wrote is never scanned
  // again. For example, `<bookmark mark="a"/>` becomes `<mark name="a"/>`: only the opening is
  // rewritten, and the value and the closing are left as written.
  for (std::size_t at = text.find(kBookmark); at != std::string::npos;
       at = text.find(kBookmark, at + kMark.size())) {
    text.replace(at, kBookmark.size(), kMark);
  }
  return text;
}

class EspeakVoice final : public SpeechVoice {
 public:
  // The player starts on a silent sink, and SelectOutput then tries the sound device, so the
  // player has a sink even when no device opens.
  explicit EspeakVoice(int sample_rate)
      : sample_rate_(sample_rate),
        player_(sample_rate, MakeSilentSink(sample_rate)),
        synthesizer_(player_, sample_rate) {
    SelectOutput(OutputKind::kDefault);
  }

  HResult SetPriority(std::int32_t) override { return kSOk; }

  // The stream names only the current output kind, so it can later be handed back to
  // SetOutputStream to restore that output.
  HResult GetOutputStream(std::unique_ptr<OutputStream>& stream) override {
    stream = std::make_unique<EspeakOutputStream>(output_);
    return kSOk;
  }
  // Re-binding reopens the sound device when the default output fell back to silence,
  // so a device that appeared since is used.
  HResult SetOutputStream(OutputStream& stream, bool) override {
    // The stream must be one that GetOutputStream of this layer made, since it is cast without a
    // check.
    const OutputKind kind = static_cast<EspeakOutputStream&>(stream).kind;
    if (kind != output_ || (kind == OutputKind::kDefault && fell_back_)) SelectOutput(kind);
    return kSOk;
  }
  HResult SetOutputToken(ObjectToken* token, bool) override {
    // A null token selects the default output.
    if (!token) {
      SelectOutput(OutputKind::kDefault);
      return kSOk;
    }
    auto* espeak_token = dynamic_cast<EspeakToken*>(token);
    // Tokens with a voice identifier are refused here, so only the two output tokens are accepted.
    if (!espeak_token || espeak_token->Data().voice_identifier.size()) return kEInvalidArg;
    SelectOutput(espeak_token->Data().output);
    return kSOk;
  }

  HResult SetVoice(ObjectToken& token) override {
    auto* espeak_token = dynamic_cast<EspeakToken*>(&token);
    if (!espeak_token || espeak_token->Data().voice_identifier.empty()) return kEInvalidArg;
    {
      MutexLock lock(espeak_lock);
      if (espeak_SetVoiceByName(espeak_token->Data().voice_identifier.c_str()) != EE_OK) {
        return kEFail;
      }
    }
    // SetVoice answers whatever SetRate answers, so a voice that was selected but refused the rate
    // still reports kEFail.
    return SetRate(rate_);  // a new voice starts at its own speed
  }

  HResult GetVolume(std::uint16_t& volume) override {
    volume = volume_;
    return kSOk;
  }
  HResult SetVolume(std::uint16_t volume) override {
    // A volume above 100 is refused and the previous one stays; 0..100 is passed on as a
    // percentage that scales the samples.
    if (volume > 100) return kEInvalidArg;
    volume_ = volume;
    player_.SetVolume(volume);
    return kSOk;
  }

  HResult SetRate(std::int32_t rate) override {
    rate_ = std::clamp(rate, -10, 10);
    // Traced with a normal speed of 175: rate 10 gives 525 words per minute, rate 5 gives 175·√3 ≈
    // 303, and rate -10 gives ≈ 58. The rate is clamped to -10..10 first, and the result is then
    // clamped to eSpeak NG's limits.
    const double words_per_minute = kNormalWordsPerMinute * std::pow(3.0, rate_ / 10.0);
    const int value = std::clamp(static_cast<int>(std::lround(words_per_minute)),
                                 espeakRATE_MINIMUM, espeakRATE_MAXIMUM);
    MutexLock lock(espeak_lock);
    return espeak_SetParameter(espeakRATE, value, 0) == EE_OK ? kSOk : kEFail;
  }

  HResult Speak(std::u16string_view text, std::uint32_t flags) override {
    if (flags & kSpfIsFilename) return kENotImpl;
    if (flags & kSpfPurgeBeforeSpeak) {
      // The synthesizer is cancelled first so it stops feeding the dropped texts. The player's
      // purge then completes every queued utterance and discards what the sink holds.
      synthesizer_.Cancel();
      player_.Purge();
    }
    const bool markup = flags & kSpfIsXml;
    std::string utf8 = WideToUtf8(text);
    if (markup) utf8 = MarksAsSsml(std::move(utf8));
    // The utterance is opened before the text is queued, so the id exists in the player for
    // WaitDone and for a purge right away.
    const std::uint64_t utterance = player_.BeginUtterance();
    if (utf8.empty()) {
      player_.EndUtterance(utterance);  // nothing to synthesise: STOP is silent at once
    } else {
      synthesizer_.Enqueue(utterance, std::move(utf8), markup);
    }
    // A synchronous call blocks until the utterance has been heard to its end or purged.
    if (!(flags & kSpfAsync)) player_.WaitDone(utterance);
    return kSOk;
  }

  HResult Pause() override {
    player_.Pause();
    return kSOk;
  }
  HResult Resume() override {
    player_.Resume();
    return kSOk;
  }
  HResult GetStatus(VoiceStatus& status, SapiText& last_bookmark) override {
    status.running_state = player_.Speaking() ? kSprsIsSpeaking : kSprsDone;
    // last_bookmark stays empty until playback has passed a bookmark.
    last_bookmark.reset();
    if (std::optional<std::string> bookmark = player_.LastBookmark()) {
      last_bookmark = Wide(*bookmark);
    }
    return kSOk;
  }

 private:
  // Only the default output tries the device. When the device fails to open, fell_back_ is set and
  // a silent sink stands in, which makes SetOutputStream try the device again later.
  void SelectOutput(OutputKind kind) {
    std::unique_ptr<AudioSink> sink;
    if (kind == OutputKind::kDefault) sink = OpenDeviceSink(sample_rate_);
    fell_back_ = kind == OutputKind::kDefault && !sink;
    if (!sink) sink = MakeSilentSink(sample_rate_);
    player_.ReplaceSink(std::move(sink));
    output_ = kind;
  }

  const int sample_rate_;
  PcmPlayer player_;
  EspeakSynthesizer synthesizer_;  // after player_: it feeds the player until it ends
  OutputKind output_ = OutputKind::kDefault;
  // True while the default output is served by the silent sink because no device opened.
  bool fell_back_ = false;
  std::uint16_t volume_ = 100;
  std::int32_t rate_ = 0;
};

}  // namespace

HResult EspeakSpeechEngine::Initialize() {
  MutexLock lock(espeak_lock);
  espeak_ng_InitializePath(nullptr);
  espeak_ng_ERROR_CONTEXT context = nullptr;
  espeak_ng_STATUS status = espeak_ng_Initialize(&context);
  espeak_ng_ClearErrorContext(&context);
  if (status != ENS_OK) return kEFail;
  // Synchronous mode with no device means eSpeak NG plays nothing itself. The sample rate it
  // reports is then kept for every voice's player.
  if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK) {
    // A failed output setup terminates the library again and leaves initialized_ false, so
    // Uninitialize does not terminate it a second time.
    espeak_ng_Terminate();
    return kEFail;
  }
  sample_rate_ = espeak_ng_GetSampleRate();
  initialized_ = true;
  return kSOk;
}

void EspeakSpeechEngine::Uninitialize() {
  MutexLock lock(espeak_lock);
  // The library is terminated only after a successful Initialize, so repeated calls are harmless.
  if (initialized_) espeak_ng_Terminate();
  initialized_ = false;
}

HResult EspeakSpeechEngine::CreateVoice(std::unique_ptr<SpeechVoice>& voice) {
  // The default voice: English when installed, else the first one listed.
  {
    MutexLock lock(espeak_lock);
    // The default voice is set globally under the lock before the voice object exists. Every voice
    // shares this eSpeak NG setting until SetVoice changes it.
    if (espeak_SetVoiceByName("en") != EE_OK) {
      const espeak_VOICE** voices = espeak_ListVoices(nullptr);
      if (!voices || !voices[0] || !voices[0]->identifier ||
          espeak_SetVoiceByName(voices[0]->identifier) != EE_OK) {
        return kSpErrNotFound;
      }
    }
  }
  voice = std::make_unique<EspeakVoice>(sample_rate_);
  return kSOk;
}

HResult EspeakSpeechEngine::CreateTokenCategory(std::unique_ptr<TokenCategory>& category) {
  category = std::make_unique<EspeakTokenCategory>();
  return kSOk;
}

}  // namespace quorvane::bridge
