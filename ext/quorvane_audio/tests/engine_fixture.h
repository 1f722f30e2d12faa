// Shared helpers of the engine tests: a manual null device, push streams and
// what a channel holds.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/mutex.h"
#include "quorvane_audio.h"
#include "src/core/channel.h"
#include "src/core/lock_order.h"
#include "src/devices/test_hooks.h"

namespace qa::testing {

// Opens device `device` as a manual null device (rendered by the test).
inline void open_manual_device(int device, uint32_t rate = 48000) {
  test_hooks::set_manual_devices(true);
  ASSERT_EQ(QA_Init(device, rate, 0, nullptr, nullptr), 1) << QA_ErrorGetCode();
}

// A push stream with `flags`.
inline uint32_t push_stream(uint32_t rate, uint32_t channels, uint32_t flags) {
  uint32_t handle = QA_StreamCreate(rate, channels, flags, STREAMPROC_PUSH, nullptr);
  EXPECT_NE(handle, 0u) << QA_ErrorGetCode();
  return handle;
}

// A float push stream on the current device.
inline uint32_t float_stream(uint32_t rate, uint32_t channels, uint32_t extra_flags = 0) {
  uint32_t handle = QA_StreamCreate(rate, channels, TONIX_SAMPLE_FLOAT | extra_flags, STREAMPROC_PUSH, nullptr);
  EXPECT_NE(handle, 0u) << QA_ErrorGetCode();
  return handle;
}

// Queues `frames` frames in which every sample is `value`.
inline void put_constant(uint32_t handle, int channels, int frames, float value) {
  std::vector<float> data(static_cast<size_t>(frames * channels), value);
  ASSERT_GE(QA_StreamPutData(handle, data.data(), static_cast<uint32_t>(data.size() * sizeof(float))), 0)
      << QA_ErrorGetCode();
}

inline int64_t position_of(uint32_t handle) { return test_hooks::channel(handle)->position.load(); }

// The handles of a channel's effects in the order they run, read under the mix lock.
inline std::vector<uint32_t> effect_handles(Channel& channel) {
  quorvane::MutexLock lock(mix_lock);
  std::vector<uint32_t> handles;
  for (int i = 0; i < channel.effect_count; ++i) handles.push_back(channel.effects[static_cast<size_t>(i)]->handle());
  return handles;
}

}  // namespace qa::testing
