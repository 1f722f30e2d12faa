// The engine's narrow interface to audio devices. Two implementations: the
// engine's own null backend (no hardware; a timer thread, or a manual mode
// for tests) and SDL2 for real devices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qa {

struct DeviceDescription {
  std::string name;
  bool is_default = false;
};

// Called on the device's thread for every period: fill (or, for capture,
// consume) `frames` interleaved float frames of the device's channel count.
using DeviceCallback = void (*)(void* user_data, float* samples, int frames);

struct DeviceRequest {
  bool capture = false;
  int list_index = -1;  // entry of the backend's list; -1: the system default
  int channels = 2;
  int rate = 48000;
  int period_frames = 480;  // a wish; the callback takes whatever count arrives
  DeviceCallback callback = nullptr;
  void* user_data = nullptr;
};

class BackendDevice {
 public:
  virtual ~BackendDevice() = default;  // closes the device (stopped first)
  // The rate and channel count the callback works in.
  virtual int rate() const = 0;
  virtual int channels() const = 0;
  virtual bool start() = 0;
  // When stop() returns, no callback runs and none will until start().
  virtual void stop() = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual std::vector<DeviceDescription> playback_devices() = 0;
  virtual std::vector<DeviceDescription> capture_devices() = 0;
  // Null when the device cannot be initialised.
  virtual std::unique_ptr<BackendDevice> open(const DeviceRequest& request) = 0;
};

}  // namespace qa
