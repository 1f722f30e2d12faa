// Output devices: the null and real audio contexts, the 64 device slots, the
// current device and the master volume.
//
// The devices lock serialises the device exports (open, close, start, stop,
// describe); it is the outermost lock and the mix callback never takes it.
// A slot's open state, format and list of playing channels change only under
// the mix lock as well, so holders of the mix lock read them safely.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio_backend.h"
#include "errors.h"

namespace qa {

class Channel;

inline constexpr int kDeviceSlots = 64;

struct DeviceSlot {
  int number = 0;
  bool in_use = false;
  bool open = false;
  bool null_backend = false;
  std::unique_ptr<BackendDevice> device;
  int rate = 0;      // what the device actually runs at
  int channels = 0;
  std::vector<Channel*> playing;  // mix lock
  char name[256] = {};            // QA_GetDeviceInfo's copy of the system's name
};

class Devices {
 public:
  // The process's devices; never destroyed.
  static Devices& instance();

  // QUORVANE_AUDIO_NULL counts as set when it exists, is not empty and does
  // not begin with "0"; read at every use.
  static bool null_requested();

  // Context setup: creates the contexts that do not exist yet; true when the
  // null context exists.
  bool setup_contexts();

  Status init(int device, uint32_t rate);
  Status free_current();
  Result<int> current_device() const;
  Status set_current(uint32_t device);
  Status describe(uint32_t device, QA_DeviceInfo* info);
  Status describe_current(QA_Info* info);
  Status set_master_volume(float volume);
  float master_volume() const { return master_volume_.load(std::memory_order_relaxed); }
  Status start_current();
  Status stop_current();

  // With the mix lock held: whether slot `number` is open.
  bool slot_open(int number) const;
  // With the mix lock held: puts the channel on its device's list (false when
  // the list cannot grow) / takes it off.
  bool add_playing(Channel& channel);
  void remove_playing(Channel& channel);
  // With the mix lock held: the first listed channel (slots in order) that
  // `match` accepts.
  std::shared_ptr<Channel> find_playing(const std::function<bool(Channel&)>& match);

  // Capture (defined with the recording code): the capture list after
  // context setup and enumeration (nullopt without a null context), and a
  // capture device for number `number` (null when it cannot be initialised).
  std::optional<std::vector<DeviceDescription>> capture_devices();
  std::unique_ptr<BackendDevice> open_capture(int number, DeviceRequest request);

  // Tests: renders `frames` frames of a manual null device (device thread
  // callback on the caller's thread). False when it is not such a device or
  // not started.
  bool render_for_testing(int device, float* samples, int frames);
  // The channel count of an open device (0 when not open).
  int channels_of(int device);

 private:
  Devices() = default;
  bool setup_contexts_locked();
  void enumerate_locked();
  void close_slot(DeviceSlot& slot);

  mutable std::mutex devices_lock_;  // outermost; guards the lists and slot setup
  std::array<DeviceSlot, kDeviceSlots> slots_;
  std::atomic<int> current_{-1};
  std::atomic<float> master_volume_{1.0f};
  std::unique_ptr<AudioBackend> null_context_;
  std::unique_ptr<AudioBackend> real_context_;
  std::vector<DeviceDescription> playback_list_;
  std::vector<DeviceDescription> capture_list_;
};

// The mix callback of one open device (user data: its DeviceSlot).
void mix_period(void* slot, float* samples, int frames);

}  // namespace qa
