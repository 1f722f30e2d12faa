// A capture through SDL2's file-backed disk driver: a microphone that
// delivers sound on its left input only comes back with both sides equal.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>


#include "quorvane_audio.h"
#include "src/devices/test_hooks.h"
#include "temporary_folder.h"

namespace qa::testing {
namespace {

namespace fs = std::filesystem;

// The driver lists one capture device and cannot name its default, so the
// listed entry carries no default mark.
TEST(SdlDiskCapture, ListsTheDriversCaptureDevice) {
  unsetenv("QUORVANE_AUDIO_NULL");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  QA_DeviceInfo info{};
  ASSERT_EQ(QA_RecordGetDeviceInfo(2, &info), 1) << QA_ErrorGetCode();
  EXPECT_STRNE(info.name, "");
  EXPECT_EQ(info.name, info.driver);
  EXPECT_EQ(info.flags, TONIX_DEVICE_ENABLED);
  EXPECT_EQ(QA_RecordGetDeviceInfo(3, &info), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_DEVICE);
}

TEST(SdlDiskCapture, LeftOnlyInputComesBackOnBothSides) {
  constexpr int kFrames = 24000;  // 0.5 s at 48 kHz; the driver delivers silence after it
  quorvane::testing::TemporaryFolder folder;
  const fs::path input = folder.path() / "capture.raw";
  {
    std::vector<float> samples(2 * kFrames, 0.0f);
    for (int i = 0; i < kFrames; ++i) samples[static_cast<size_t>(2 * i)] = 0.5f * static_cast<float>(std::sin(i * 0.0576));
    std::ofstream out(input, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  }
  unsetenv("QUORVANE_AUDIO_NULL");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);

  ASSERT_EQ(QA_RecordInit(1), 1) << QA_ErrorGetCode();
  uint32_t record = QA_RecordStart(48000, 2, TONIX_SAMPLE_FLOAT, nullptr, nullptr);
  ASSERT_NE(record, 0u) << QA_ErrorGetCode();
  auto channel = qa::test_hooks::channel(record);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (channel->ring_frames() < kFrames + 4800 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(QA_ChannelStop(record), 1);
  const int64_t frames = channel->ring_frames();
  ASSERT_GE(frames, kFrames);
  std::vector<float> captured(static_cast<size_t>(2 * frames));
  ASSERT_EQ(channel->ring_buffer()->read(captured.data(), frames), frames);

  float peak = 0.0f;
  for (int64_t i = 0; i < frames; ++i) {
    ASSERT_EQ(captured[static_cast<size_t>(2 * i)], captured[static_cast<size_t>(2 * i + 1)]) << i;
    peak = std::max(peak, std::fabs(captured[static_cast<size_t>(2 * i)]));
  }
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  EXPECT_EQ(QA_StreamFree(record), 1);
  EXPECT_EQ(QA_RecordFree(), 1);
  fs::remove(input);
}

}  // namespace
}  // namespace qa::testing
