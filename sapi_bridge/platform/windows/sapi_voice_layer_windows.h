// The Windows voice layer: each call goes to SAPI 5 through COM.
#pragma once

#include "core/voice_layer.h"

namespace quorvane::bridge {

class SapiSpeechEngine final : public SpeechEngine {
 public:
  // CoInitializeEx in the multithreaded apartment / CoUninitialize.
  HResult Initialize() override;
  void Uninitialize() override;
  // CoCreateInstance of CLSID_SpVoice / CLSID_SpObjectTokenCategory, in-process.
  HResult CreateVoice(std::unique_ptr<SpeechVoice>& voice) override;
  HResult CreateTokenCategory(std::unique_ptr<TokenCategory>& category) override;
};

}  // namespace quorvane::bridge
