/*
 * Wraps SDL2's audio devices behind the engine's backend interfaces. create initialises SDL's
 * audio subsystem, list walks SDL's device names for playback or capture and marks the one
 * matching SDL's default, and open turns a list index into a name before building an SdlDevice.
 * Each SdlDevice opens one SDL device whose callback hands SDL's buffer to the request's callback
 * as float frames; start and stop only unpause and pause it.
 */
#include "platform/sdl_backend.h"

#include <SDL.h>

namespace qa {
namespace {

class SdlDevice final : public BackendDevice {
 public:
  // Keeps its own copy of the request; the SDL callback takes the callback and user data from that
  // copy.
  SdlDevice(const DeviceRequest& request) : request_(request) {}
  ~SdlDevice() override {
    // An id of 0 means the open never succeeded, so there is nothing to close.
    if (id_ != 0) SDL_CloseAudioDevice(id_);
  }

  bool open(const char* name) {
    SDL_AudioSpec want{};
    want.freq = request_.rate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(request_.channels);
    want.samples = static_cast<Uint16>(request_.period_frames);
    want.callback = &SdlDevice::callback;
    // SDL hands this pointer back to the static callback, so the device must stay where it is
    // while open; it lives behind a unique_ptr.
    want.userdata = this;
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts to whatever the hardware wants.
    id_ = SDL_OpenAudioDevice(name, request_.capture ? 1 : 0, &want, &have, 0);
    if (id_ == 0) return false;
    // rate() and channels() report the obtained spec, and the callback uses its channel count to
    // turn byte lengths into frames.
    rate_ = have.freq;
    channels_ = have.channels;
    return true;
  }

  int rate() const override { return rate_; }
  int channels() const override { return channels_; }
  bool start() override {
    SDL_PauseAudioDevice(id_, 0);
    // Counts as started only if SDL reports the device playing after the unpause.
    return SDL_GetAudioDeviceStatus(id_) == SDL_AUDIO_PLAYING;
  }
  // SDL pauses under the device's lock, which every callback holds.
  void stop() override { SDL_PauseAudioDevice(id_, 1); }

 private:
  static void SDLCALL callback(void* user_data, Uint8* stream, int length) {
    auto* self = static_cast<SdlDevice*>(user_data);
    // Bytes to frames: 4096 bytes of stereo float are 4096 / (4 * 2) = 512 frames.
    int frames = length / static_cast<int>(sizeof(float) * static_cast<size_t>(self->channels_));
    self->request_.callback(self->request_.user_data, reinterpret_cast<float*>(stream), frames);
  }

  const DeviceRequest request_;
  SDL_AudioDeviceID id_ = 0;
  int rate_ = 0;
  int channels_ = 0;
};

}  // namespace

std::unique_ptr<SdlBackend> SdlBackend::create() {
  // Set before the subsystem starts so SDL installs no SIGINT or SIGTERM handlers of its own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<SdlBackend>(new SdlBackend());
}

// Pairs with the SDL_InitSubSystem call in create.
SdlBackend::~SdlBackend() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

std::vector<DeviceDescription> SdlBackend::list(bool capture) {
  std::vector<DeviceDescription> devices;
  int count = SDL_GetNumAudioDevices(capture ? 1 : 0);
  char* default_name = nullptr;
  SDL_AudioSpec default_format{};
  // Not every driver can name its default device; then none is marked.
  if (SDL_GetDefaultAudioInfo(&default_name, &default_format, capture ? 1 : 0) != 0) default_name = nullptr;
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, capture ? 1 : 0);
    if (name == nullptr) continue;
    // Marked as default only on an exact name match; indices whose name SDL cannot give are
    // skipped.
    devices.push_back({name, default_name != nullptr && SDL_strcmp(name, default_name) == 0});
  }
  // The default name is SDL's allocation; SDL_free also accepts null.
  SDL_free(default_name);
  return devices;
}

std::vector<DeviceDescription> SdlBackend::playback_devices() { return list(false); }
std::vector<DeviceDescription> SdlBackend::capture_devices() { return list(true); }

std::unique_ptr<BackendDevice> SdlBackend::open(const DeviceRequest& request) {
  const char* name = nullptr;
  // A negative index leaves the name null, which asks SDL for its default device.
  if (request.list_index >= 0) {
    name = SDL_GetAudioDeviceName(request.list_index, request.capture ? 1 : 0);
    if (name == nullptr) return nullptr;
  }
  auto device = std::make_unique<SdlDevice>(request);
  // A failed open frees the device; its destructor sees id 0 and closes nothing.
  if (!device->open(name)) return nullptr;
  return device;
}

}  // namespace qa
