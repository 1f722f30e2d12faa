// The engine's own device without hardware: each open device runs a timer
// thread that calls the callback with rate / 100 frames every 10 ms
// (catching up by resynchronising when it falls behind). In manual mode no
// thread runs; tests render periods themselves.
#pragma once

#include "platform/audio_backend.h"

namespace qa {

class NullBackend final : public AudioBackend {
 public:
  std::vector<DeviceDescription> playback_devices() override { return {}; }
  std::vector<DeviceDescription> capture_devices() override { return {}; }
  std::unique_ptr<BackendDevice> open(const DeviceRequest& request) override;

  // Devices opened while manual mode is on have no timer thread.
  static void set_manual_mode(bool manual);
  // Calls a manual device's callback once for `frames` frames (only while
  // started); false for a device that is not manual or not started.
  static bool render_manual(BackendDevice& device, float* samples, int frames);
};

}  // namespace qa
