// Output devices: the null and real audio contexts, the 64 device slots, the
// current device and the master volume.
//
// The devices lock serialises the device exports (open, close, start, stop,
// describe); the mix callback never takes it. A slot's use, open state and
// format change only under the mix lock as well, so holders of the mix lock
// read them safely (slot_open); its list of playing channels is the mix
// lock's alone.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio_backend.h"
#include "src/core/errors.h"
#include "src/core/lock_order.h"

namespace qa {

class Channel;

inline constexpr int kDeviceSlots = 64;

struct DeviceSlot {
  // Changed under the devices lock and the mix lock together.
  int number QUORVANE_GUARDED_BY(devices_lock) = 0;
  bool in_use QUORVANE_GUARDED_BY(devices_lock) = false;
  bool open QUORVANE_GUARDED_BY(devices_lock) = false;
  bool null_backend QUORVANE_GUARDED_BY(devices_lock) = false;
  std::unique_ptr<BackendDevice> device QUORVANE_GUARDED_BY(devices_lock);
  // Set under both locks, and only while the device does not run: its thread
  // reads them in the mix callback without a lock.
  int rate = 0;  // what the device actually runs at
  int channels = 0;
  // The mix lock's alone.
  std::vector<Channel*> playing QUORVANE_GUARDED_BY(mix_lock);
  // QA_GetDeviceInfo's copy of the system's name.
  char name[256] QUORVANE_GUARDED_BY(devices_lock) = {};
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

  // With the devices lock or the mix lock held: whether slot `number` is
  // open. Every change holds both, so either keeps the answer true.
  bool slot_open(int number) const QUORVANE_NO_THREAD_SAFETY_ANALYSIS;
  // Puts the channel on its device's list (false when the list cannot grow) /
  // takes it off.
  bool add_playing(Channel& channel) QUORVANE_REQUIRES(mix_lock);
  void remove_playing(Channel& channel) QUORVANE_REQUIRES(mix_lock);
  // The first listed channel (slots in order) that `match` accepts.
  std::shared_ptr<Channel> find_playing(const std::function<bool(Channel&)>& match) QUORVANE_REQUIRES(mix_lock);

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
  bool setup_contexts_locked() QUORVANE_REQUIRES(devices_lock);
  void enumerate_locked() QUORVANE_REQUIRES(devices_lock);
  void close_slot(DeviceSlot& slot) QUORVANE_REQUIRES(devices_lock);

  std::array<DeviceSlot, kDeviceSlots> slots_;
  std::atomic<int> current_{-1};
  std::atomic<float> master_volume_{1.0f};
  std::unique_ptr<AudioBackend> null_context_ QUORVANE_GUARDED_BY(devices_lock);
  std::unique_ptr<AudioBackend> real_context_ QUORVANE_GUARDED_BY(devices_lock);
  std::vector<DeviceDescription> playback_list_ QUORVANE_GUARDED_BY(devices_lock);
  std::vector<DeviceDescription> capture_list_ QUORVANE_GUARDED_BY(devices_lock);
};

}  // namespace qa
