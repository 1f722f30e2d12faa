/*
 * Thin forwards that let tests set the next handle, switch null devices to manual mode, pull
 * rendered audio from a manual device, hold the mix lock and look up channel records.
 */
#include "src/devices/test_hooks.h"

#include "platform/null_backend.h"
#include "src/devices/devices.h"

namespace qa::test_hooks {

void set_next_handle(uint32_t next) { HandleTable::instance().set_next_handle_for_testing(next); }

void set_manual_devices(bool manual) { NullBackend::set_manual_mode(manual); }

std::vector<float> render_device(int device, int frames) {
  int channels = device_channels(device);
  if (channels <= 0) return {};
  // The buffer holds frames times the device's channel count; the result is empty when rendering
  // is refused.
  std::vector<float> samples(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  if (!Devices::instance().render_for_testing(device, samples.data(), frames)) return {};
  return samples;
}

std::unique_lock<quorvane::Mutex> hold_mix_lock() { return std::unique_lock(mix_lock); }

std::shared_ptr<Channel> channel(uint32_t handle) { return find_channel(handle); }

int device_channels(int device) { return Devices::instance().channels_of(device); }

}  // namespace qa::test_hooks
