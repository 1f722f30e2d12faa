// The devices' capture side, used by recording.
#include "src/devices/devices.h"

namespace qa {

std::optional<std::vector<DeviceDescription>> Devices::capture_devices() {
  quorvane::MutexLock guard(devices_lock);
  if (!setup_contexts_locked()) return std::nullopt;
  enumerate_locked();
  return capture_list_;
}

std::unique_ptr<BackendDevice> Devices::open_capture(int number, DeviceRequest request) {
  quorvane::MutexLock guard(devices_lock);
  if (!setup_contexts_locked()) return nullptr;
  enumerate_locked();
  request.capture = true;
  // Number 0, the null switch or no real context: the null device. Numbers
  // beyond the list (and 1) take the system's default capture device.
  if (number == 0 || null_requested() || !real_context_) return null_context_->open(request);
  bool listed = number >= 2 && static_cast<size_t>(number - 2) < capture_list_.size();
  request.list_index = listed ? number - 2 : -1;
  return real_context_->open(request);
}

}  // namespace qa
