// The speech engine as the bridge sees it: a narrow layer shaped like the SAPI 5
// calls the bridge makes (voice object, token categories, object tokens). The
// Windows layer forwards each call to SAPI; other layers reproduce its behaviour.
//
// Every call returns an HRESULT, which cannot be dropped unseen; the bridge
// passes failures on unchanged. All objects are used from the bridge's one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/hresult.h"

namespace quorvane::bridge {

// Speak flags (SPEAKFLAGS) the bridge itself uses; others pass through unchanged.
inline constexpr std::uint32_t kSpfAsync = 0x1;
inline constexpr std::uint32_t kSpfPurgeBeforeSpeak = 0x2;
inline constexpr std::uint32_t kSpfIsXml = 0x8;
inline constexpr std::uint32_t kSpfIsNotXml = 0x10;

// Running states of the voice status record.
inline constexpr std::uint32_t kSprsDone = 0x1;
inline constexpr std::uint32_t kSprsIsSpeaking = 0x2;

// A text the engine hands out: absent (a null pointer) or its UTF-16 units up to,
// not including, the terminator. A layer that finds no terminator within
// kMaxTokenTextUnits units returns exactly that many units, which the bridge drops.
using SapiText = std::optional<std::u16string>;
inline constexpr std::size_t kMaxTokenTextUnits = 0x100000;

class DataKey {
 public:
  virtual ~DataKey() = default;
  // The named value; `value_name` empty means the key's default value.
  virtual HResult GetStringValue(std::u16string_view value_name, SapiText& value) = 0;
  virtual HResult OpenKey(std::u16string_view subkey, std::unique_ptr<DataKey>& key) = 0;
};

class ObjectToken : public DataKey {
 public:
  virtual HResult GetId(SapiText& id) = 0;
};

class TokenEnumerator {
 public:
  virtual ~TokenEnumerator() = default;
  // One token: kSOk with the token, kSFalse (token left empty) after the last one.
  virtual HResult Next(std::unique_ptr<ObjectToken>& token) = 0;
};

class TokenCategory {
 public:
  virtual ~TokenCategory() = default;
  // Selects the category by its path; never creates it.
  virtual HResult SetId(std::u16string_view category_path) = 0;
  // Every token of the category, without attribute filters.
  virtual HResult EnumTokens(std::unique_ptr<TokenEnumerator>& tokens) = 0;
};

// The voice's current output, as GetOutputStream hands it out.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
};

struct VoiceStatus {
  std::uint32_t running_state = 0;
};

class SpeechVoice {
 public:
  virtual ~SpeechVoice() = default;
  virtual HResult SetPriority(std::int32_t priority) = 0;
  virtual HResult GetOutputStream(std::unique_ptr<OutputStream>& stream) = 0;
  virtual HResult SetOutputStream(OutputStream& stream, bool allow_format_changes) = 0;
  // `token` null selects the system's default output.
  virtual HResult SetOutputToken(ObjectToken* token, bool allow_format_changes) = 0;
  virtual HResult SetVoice(ObjectToken& token) = 0;
  virtual HResult GetVolume(std::uint16_t& volume) = 0;
  virtual HResult SetVolume(std::uint16_t volume) = 0;
  virtual HResult SetRate(std::int32_t rate) = 0;
  // Without kSpfAsync the call returns when the speech has ended.
  virtual HResult Speak(std::u16string_view text, std::uint32_t flags) = 0;
  virtual HResult Pause() = 0;
  virtual HResult Resume() = 0;
  virtual HResult GetStatus(VoiceStatus& status, SapiText& last_bookmark) = 0;
};

// The engine's process-wide part (COM on Windows) and its object factory.
class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  virtual HResult Initialize() = 0;
  virtual void Uninitialize() = 0;
  virtual HResult CreateVoice(std::unique_ptr<SpeechVoice>& voice) = 0;
  virtual HResult CreateTokenCategory(std::unique_ptr<TokenCategory>& category) = 0;
};

// Category paths and names the bridge asks for.
inline constexpr std::u16string_view kVoiceCategoryPath =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices";
inline constexpr std::u16string_view kAudioOutputCategoryPath =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\AudioOutput";
inline constexpr std::u16string_view kAttributesKey = u"Attributes";

}  // namespace quorvane::bridge
