// Real devices through SDL2's audio subsystem. SDL converts our stereo float
// to the hardware's format, rate and channel count, keeps several devices
// open, captures, and runs no callback once a device is paused.
#pragma once

#include "platform/audio_backend.h"

namespace qa {

class SdlBackend final : public AudioBackend {
 public:
  // Null when SDL's audio subsystem cannot be initialised.
  static std::unique_ptr<SdlBackend> create();
  ~SdlBackend() override;

  std::vector<DeviceDescription> playback_devices() override;
  std::vector<DeviceDescription> capture_devices() override;
  std::unique_ptr<BackendDevice> open(const DeviceRequest& request) override;

 private:
  SdlBackend() = default;
  std::vector<DeviceDescription> list(bool capture);
};

}  // namespace qa
