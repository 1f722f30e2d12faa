// The Linux voice layer: eSpeak NG voices behind the bridge's SAPI-shaped interface.
//
// Voice tokens are eSpeak NG's installed voices, with the id "espeak-ng/" followed by
// the voice's identifier; their attributes are Language (the voice's first language
// tag), Age (years, empty when unknown), Gender ("Male", "Female" or empty) and Vendor.
// Audio output tokens are "audio-output/default" (the sound device, falling back to a
// silent real-time output when none opens) and "audio-output/silent".
//
// Rate -10..10 is mapped on eSpeak NG's words per minute as 175 * 3^(rate/10),
// volume 0..100 scales the samples. Bookmarks come from <bookmark mark="..."/> (and
// SSML <mark name="..."/>) in texts spoken with the XML flag.
//
// Not reproduced: SAPI's XML beyond bookmarks (the XML flag hands the text to eSpeak
// NG as SSML; without the flag a text is never parsed as markup), speaking a file
// (the file-name flag answers E_NOTIMPL), voice priorities, the machine's list of
// audio devices (only the default device and the silent output are offered), and
// SAPI's attribute forms (Language is a language tag, not a hexadecimal LCID; Age
// is in years, not "Adult"). Other speak flags are accepted and have no effect.
#pragma once

#include <memory>

#include "core/voice_layer.h"

namespace quorvane::bridge {

class EspeakSpeechEngine final : public SpeechEngine {
 public:
  HResult Initialize() override;
  void Uninitialize() override;
  HResult CreateVoice(std::unique_ptr<SpeechVoice>& voice) override;
  HResult CreateTokenCategory(std::unique_ptr<TokenCategory>& category) override;

 private:
  int sample_rate_ = 0;
  bool initialized_ = false;
};

}  // namespace quorvane::bridge
