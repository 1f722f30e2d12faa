// The Windows voice layer: each call goes to SAPI 5 through COM.
#pragma once

#include "voice_layer.h"

namespace quorvane::bridge {

class SapiSpeechEngine final : public SpeechEngine {
 public:
  // CoInitializeEx in the multithreaded apartment / CoUninitialize.
  HResult initialize() override;
  void uninitialize() override;
  // CoCreateInstance of CLSID_SpVoice / CLSID_SpObjectTokenCategory, in-process.
  HResult create_voice(std::unique_ptr<SpeechVoice>& voice) override;
  HResult create_token_category(std::unique_ptr<TokenCategory>& category) override;
};

}  // namespace quorvane::bridge
