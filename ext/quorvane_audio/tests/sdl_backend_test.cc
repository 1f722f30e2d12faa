// The real-device path through SDL2's file-backed "disk" driver: what the
// engine plays arrives in the file sample for sample, and once QA_Stop has
// returned no mix runs: the paused device writes only silence.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
using std::chrono::steady_clock;

std::vector<float> read_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

TEST(SdlDiskDevice, PlaysIntoTheFileAndStopsMixing) {
  quorvane::testing::TemporaryFolder folder;
  const fs::path file = folder.path() / "disk.raw";
  unsetenv("QUORVANE_AUDIO_NULL");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);

  ASSERT_EQ(QA_Init(1, 48000, 0, nullptr, nullptr), 1) << QA_ErrorGetCode();
  QA_Info info{};
  ASSERT_EQ(QA_GetInfo(&info), 1);
  EXPECT_EQ(info.freq, 48000u);
  EXPECT_EQ(info.speakers, 2u);

  constexpr int kFrames = 96000;  // 2 s, more than plays before the stop
  std::vector<float> data(2 * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    data[static_cast<size_t>(2 * i)] = static_cast<float>(i + 1) / 131072.0f;
    data[static_cast<size_t>(2 * i + 1)] = -static_cast<float>(i + 1) / 131072.0f;
  }
  uint32_t stream = QA_StreamCreate(48000, 2, TONIX_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
  ASSERT_NE(stream, 0u);
  ASSERT_GE(QA_StreamPutData(stream, data.data(), static_cast<uint32_t>(data.size() * 4)), 0);
  auto channel = qa::test_hooks::channel(stream);
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (channel->position.load() < 9600 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(channel->position.load(), 9600);
  ASSERT_EQ(QA_Stop(), 1);
  const int64_t played = channel->position.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(channel->position.load(), played);  // no mix ran after the stop
  EXPECT_EQ(QA_ChannelIsActive(stream), TONIX_ACTIVE_PLAYING);

  // The file holds exactly the frames the engine mixed, in order; whatever the
  // paused device writes after them is silence.
  std::vector<float> written = read_floats(file);
  size_t first = 0;
  while (first < written.size() && written[first] == 0.0f) ++first;
  ASSERT_EQ(first % 2, 0u);
  ASSERT_GE(written.size() - first, static_cast<size_t>(2 * played));
  for (size_t i = 0; i < static_cast<size_t>(2 * played); ++i) ASSERT_EQ(written[first + i], data[i]) << i;
  for (size_t i = first + static_cast<size_t>(2 * played); i < written.size(); ++i) ASSERT_EQ(written[i], 0.0f) << i;

  ASSERT_EQ(QA_Free(), 1);
  fs::remove(file);
}

}  // namespace
}  // namespace qa::testing
