// Internal hooks for the engine's tests and benchmarks. Nothing in the shared
// library calls them, so it leaves them out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "src/core/channel.h"

namespace qa::test_hooks {

// The next handle the counter hands out.
void set_next_handle(uint32_t next);
// Null devices opened from now on have no timer thread: render_device drives them.
void set_manual_devices(bool manual);
// Runs the mix callback of open manual device `device` for `frames` frames;
// empty when the device is not manual, not open or not started.
std::vector<float> render_device(int device, int frames);
// Holds the mix lock until the returned guard goes.
std::unique_lock<quorvane::Mutex> hold_mix_lock();
// The channel record behind a handle (null when unknown).
std::shared_ptr<Channel> channel(uint32_t handle);
// The channel count of an open device's period (0 when not open).
int device_channels(int device);

}  // namespace qa::test_hooks
