// Callers racing one another and a running device: streams are created,
// fed, played, stopped and freed while other threads look the same handles
// up and the device's timer thread mixes. Bounded in time; run under
// ThreadSanitizer (and AddressSanitizer in its configuration).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "quorvane_audio.h"
#include "src/devices/test_hooks.h"

namespace qa::testing {
namespace {

TEST(EngineRace, CallersFreeWhatOthersUse) {
  qa::test_hooks::set_manual_devices(false);
  ASSERT_EQ(QA_Init(1, 48000, 0, nullptr, nullptr), 1);
  std::atomic<uint32_t> shared_handle{0};
  std::atomic<bool> stop{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);

  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      std::vector<float> data(2 * 480, 0.1f);
      while (!stop.load()) {
        uint32_t stream = QA_StreamCreate(48000, 2, TONIX_SAMPLE_FLOAT | (t ? TONIX_STREAM_AUTOFREE : 0),
                                          STREAMPROC_PUSH, nullptr);
        if (stream == 0) continue;
        shared_handle.store(stream);
        QA_StreamPutData(stream, data.data(), static_cast<uint32_t>(data.size() * 4));
        QA_ChannelPlay(stream, 0);
        QA_StreamPutData(stream, data.data(), static_cast<uint32_t>(data.size() * 4) | TONIX_STREAMPROC_END);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (t == 0) QA_StreamFree(stream);
      }
    });
  }
  threads.emplace_back([&] {
    std::vector<float> data(2 * 64, 0.2f);
    while (!stop.load()) {
      uint32_t handle = shared_handle.load();
      QA_ChannelIsActive(handle);
      QA_StreamPutData(handle, nullptr, 0);
      QA_ChannelFlags(handle, TONIX_SAMPLE_LOOP, TONIX_SAMPLE_LOOP);
      QA_ChannelPause(handle);
      QA_ChannelPlay(handle, 1);
      QA_ChannelStop(handle);
      QA_ChannelSetDevice(handle, 1);
    }
  });
  while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop.store(true);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(QA_Free(), 1);
}

}  // namespace
}  // namespace qa::testing
