/*
 * Turns one command byte and its payload into calls on the speech voice and engine, and returns a
 * CommandOutcome holding a status, the reply bytes and whether the bridge should end. Run checks
 * each payload's shape first: empty, exactly four bytes, or a fixed prefix followed by a final
 * string converted to UTF-16. It then calls voice_ directly or hands off to a Handle method, which
 * finds tokens through engine_ and appends its reply to outcome.data. After a successful voice or
 * output change, RebindOutput re-attaches the voice's current output stream, and an unknown
 * command byte gets kENotImpl.
 */
#include "core/bridge_commands.h"

#include <optional>
#include <string>

#include "core/frame_codec.h"
#include "core/payload_checks.h"
#include "core/token_search.h"
#include "core/utf_convert.h"

namespace quorvane::bridge {
namespace {

// One character, spoken at zero volume after a voice change.
constexpr std::u16string_view kWarmUpText = u"a";
// Stop is a Speak of empty text with these flags, which returns at once and purges whatever is
// queued.
constexpr std::uint32_t kStopFlags = kSpfAsync | kSpfPurgeBeforeSpeak | kSpfIsNotXml;
// Volume values above this are rejected, so 101 gives kEInvalidArg while 100 goes through.
constexpr std::uint32_t kMaxVolume = 100;

// One listed voice, with its strings in the order they are written to the reply.
struct VoiceRecord {
  std::u16string id, name, language, age, gender, vendor;
};

}  // namespace

void RebindOutput(SpeechVoice& voice) {
  std::unique_ptr<OutputStream> stream;
  // Only a stream that was actually obtained is set again; a failed get or a null stream leaves
  // the voice untouched.
  if (!Failed(voice.GetOutputStream(stream)) && stream) {
    // The re-bind only lets the output follow a format change; a voice that
    // refuses it keeps its current output, which still plays.
    static_cast<void>(voice.SetOutputStream(*stream, /*allow_format_changes=*/true));
  }
}

CommandOutcome BridgeCommands::Run(std::uint8_t command, std::span<const std::uint8_t> payload) {
  CommandOutcome outcome;
  // A non-empty payload sets kEInvalidArg and returns false, so the command itself does not run.
  auto require_empty = [&] {
    if (payload.empty()) return true;
    outcome.status = kEInvalidArg;
    return false;
  };
  // The id or text of SET_VOICE, SET_OUTPUT and SPEAK, checked and converted.
  auto request_text = [&](std::size_t offset) -> std::optional<std::u16string> {
    // A failure in either reading the string or converting it sets kEInvalidArg and yields no
    // text.
    std::optional<std::string_view> utf8 = ReadFinalString(payload, offset);
    std::optional<std::u16string> wide;
    if (utf8) wide = ConvertRequestText(*utf8);
    if (!wide) outcome.status = kEInvalidArg;
    return wide;
  };

  switch (static_cast<Command>(command)) {
    case Command::kHello:
      // The reply is the bridge's bit width as a 4-byte value.
      if (require_empty()) AppendU32(outcome.data, kBridgeBitWidth);
      break;
    case Command::kSetVoice:
      if (auto id = request_text(0)) outcome.status = HandleSetVoice(*id);
      break;
    case Command::kSetOutput:
      if (auto id = request_text(0)) outcome.status = HandleSetOutput(*id);
      break;
    case Command::kSetRate:
      if (payload.size() != 4) {
        outcome.status = kEInvalidArg;
      } else {
        // The four bytes are read as unsigned and reinterpreted as signed, so 0xFFFFFFFF becomes a
        // rate of -1.
        outcome.status = voice_.SetRate(static_cast<std::int32_t>(ReadU32(payload, 0)));
      }
      break;
    case Command::kSetVolume:
      if (payload.size() != 4 || ReadU32(payload, 0) > kMaxVolume) {
        outcome.status = kEInvalidArg;
      } else {
        outcome.status = voice_.SetVolume(static_cast<std::uint16_t>(ReadU32(payload, 0)));
      }
      break;
    case Command::kSpeak:
      // A payload shorter than 8 bytes is rejected before anything is read; the first four bytes
      // are the speak flags, and the text starts at offset 4.
      if (payload.size() < 8) {
        outcome.status = kEInvalidArg;
      } else if (auto text = request_text(4)) {
        outcome.status = voice_.Speak(*text, ReadU32(payload, 0));
      }
      break;
    case Command::kPause:
      if (require_empty()) outcome.status = voice_.Pause();
      break;
    case Command::kResume:
      if (require_empty()) outcome.status = voice_.Resume();
      break;
    case Command::kStop:
      if (require_empty()) outcome.status = voice_.Speak(u"", kStopFlags);
      break;
    case Command::kStatus:
      if (require_empty()) outcome.status = HandleStatus(outcome.data);
      break;
    case Command::kQuit:
      // Quit ends the bridge even when the payload is not empty; in that case the status carries
      // kEInvalidArg.
      require_empty();
      outcome.ends_bridge = true;
      break;
    case Command::kListVoices:
      if (require_empty()) outcome.status = HandleListVoices(outcome.data);
      break;
    default:
      outcome.status = kENotImpl;
      break;
  }
  return outcome;
}

HResult BridgeCommands::HandleSetVoice(std::u16string_view id) {
  std::unique_ptr<ObjectToken> token;
  // If the lookup fails, its status is returned before the voice is touched.
  if (HResult status = FindTokenById(engine_, kVoiceCategoryPath, id, token); Failed(status)) {
    return status;
  }
  if (HResult status = voice_.SetVoice(*token); Failed(status)) return status;
  RebindOutput(voice_);
  // Warm the new voice up with one silent word, so the first real request
  // does not pay for loading it; the volume is restored whatever happens.
  std::uint16_t volume = 0;
  // A failure while reading the volume or silencing the voice returns before anything is spoken.
  if (HResult status = voice_.GetVolume(volume); Failed(status)) return status;
  if (HResult status = voice_.SetVolume(0); Failed(status)) return status;
  HResult spoken = voice_.Speak(kWarmUpText, kSpfIsNotXml);
  HResult restored = voice_.SetVolume(volume);
  // The restore is always attempted, but a Speak failure takes priority over a restore failure in
  // the result.
  return Failed(spoken) ? spoken : restored;
}

HResult BridgeCommands::HandleSetOutput(std::u16string_view id) {
  HResult status;
  // An empty id selects no output token and does not allow format changes, while a named output
  // allows them.
  if (id.empty()) {
    status = voice_.SetOutputToken(nullptr, /*allow_format_changes=*/false);
  } else {
    std::unique_ptr<ObjectToken> token;
    status = FindTokenById(engine_, kAudioOutputCategoryPath, id, token);
    if (!Failed(status)) status = voice_.SetOutputToken(token.get(), true);
  }
  if (!Failed(status)) RebindOutput(voice_);
  return status;
}

HResult BridgeCommands::HandleStatus(std::vector<std::uint8_t>& data) {
  VoiceStatus voice_status;
  SapiText bookmark;
  if (HResult status = voice_.GetStatus(voice_status, bookmark); Failed(status)) return status;
  // 1 while speaking, 0 for any other running state.
  AppendU32(data, voice_status.running_state == kSprsIsSpeaking ? 1 : 0);
  HResult status = kSOk;
  std::string bookmark_utf8;
  if (bookmark) {
    if (std::optional<std::u16string> text = UsableText(std::move(bookmark))) {
      bookmark_utf8 = WideToUtf8(*text);
    } else {
      status = kEInvalidArg;  // no terminator within the limit: the data still goes out
    }
  }
  // An empty string goes out when there is no bookmark or its text was not usable.
  AppendString(data, bookmark_utf8);
  return status;
}

HResult BridgeCommands::HandleListVoices(std::vector<std::uint8_t>& data) {
  std::unique_ptr<TokenCategory> category;
  // A failure at any setup step returns its status with nothing appended to data.
  if (HResult status = engine_.CreateTokenCategory(category); Failed(status)) return status;
  if (HResult status = category->SetId(kVoiceCategoryPath); Failed(status)) return status;
  std::unique_ptr<TokenEnumerator> tokens;
  if (HResult status = category->EnumTokens(tokens); Failed(status)) return status;

  std::vector<VoiceRecord> voices;
  while (true) {
    std::unique_ptr<ObjectToken> token;
    HResult status = tokens->Next(token);
    // A failure in the middle of the list returns before the count is written, so the reply stays
    // empty.
    if (Failed(status)) return status;
    if (status == kSFalse || !token) break;
    VoiceRecord voice;
    voice.id = ReadTokenId(*token);
    // A token without an id is skipped and not counted.
    if (voice.id.empty()) continue;
    // The name is the token's default string, read under the empty value name.
    voice.name = ReadTokenString(*token, u"");
    voice.language = ReadTokenAttribute(*token, u"Language");
    voice.age = ReadTokenAttribute(*token, u"Age");
    voice.gender = ReadTokenAttribute(*token, u"Gender");
    voice.vendor = ReadTokenAttribute(*token, u"Vendor");
    voices.push_back(std::move(voice));
  }
  // The count comes first, then six UTF-8 strings per voice in record order.
  AppendU32(data, static_cast<std::uint32_t>(voices.size()));
  for (const VoiceRecord& voice : voices) {
    for (const std::u16string* text :
         {&voice.id, &voice.name, &voice.language, &voice.age, &voice.gender, &voice.vendor}) {
      AppendString(data, WideToUtf8(*text));
    }
  }
  return kSOk;
}

}  // namespace quorvane::bridge
