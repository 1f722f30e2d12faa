// Effects added, changed and removed while another thread reads the
// decoding channel that runs them (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "quorvane_audio.h"
#include "src/core/channel_read.h"
#include "tests/buffer_source.h"
#include "tests/engine_fixture.h"
#include "tests/stream_fixture.h"

namespace qa::testing {
namespace {

// A reader thread pulls 256-frame pieces from an endless sine channel. Meanwhile this thread adds,
// changes and removes effects purely through handles, so every export races the effect list that
// the read walks.
TEST(EffectRemovalStress, RemovingEffectsWhileAReaderRunsThem) {
  auto channel = testing::buffer_channel(48000, 2, testing::sine_frames(440, 48000, 4800, 2), /*endless=*/true);
  const uint32_t h = channel->handle();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> frames_read{0};
  std::thread reader([&] {
    std::vector<float> piece(256 * 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The reader ends on stop or after 10 s, whichever comes first.
    while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
      frames_read += read_channel(*channel, piece.data(), 256).frames;
      std::this_thread::yield();
    }
  });
  const uint32_t kTypes[] = {TONIX_FX_TFX_ECHO4, TONIX_FX_TFX_FREEVERB, TONIX_FX_TFX_CHORUS, TONIX_FX_TFX_BQF,
                             TONIX_FX_TFX_PHASER};
  float block[7];
  for (int round = 0; round < 30; ++round) {
    uint32_t added[5];
    for (int i = 0; i < 5; ++i) {
      // round % 7 - i gives each round a different spread of priorities, including negative ones.
      // For example, round 3 gives 3, 2, 1, 0, -1, so the sort order keeps changing under the
      // reader.
      added[i] = QA_ChannelSetFX(h, kTypes[i], round % 7 - i);
      ASSERT_NE(added[i], 0u);
    }
    // The parameter block is read and written whole, and only slot 1 of the BQF effect changes
    // from round to round.
    ASSERT_EQ(QA_FXGetParameters(added[3], block), 1);
    block[1] = 200.0f + static_cast<float>(round);
    ASSERT_EQ(QA_FXSetParameters(added[3], block), 1);
    ASSERT_EQ(QA_FXReset(added[0]), 1);
    ASSERT_EQ(QA_FXSetPriority(added[4], 100), 1);
    ASSERT_EQ(QA_FXSetBypass(added[2], 1), 1);
    // Odd indices go through QA_FXFree and even ones through QA_ChannelRemoveFX, so both removal
    // paths meet the reader.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(i % 2 ? QA_FXFree(added[i]) : QA_ChannelRemoveFX(h, added[i]), 1);
  }
  // The channel goes with effects still on it.
  QA_ChannelSetFX(h, TONIX_FX_TFX_ECHO4, 0);
  // Freeing the stream with an effect still attached also drops that effect. The list is empty
  // afterwards, while the local channel reference keeps the record readable for the reader.
  ASSERT_EQ(QA_StreamFree(h), 1);
  stop = true;
  reader.join();
  EXPECT_GT(frames_read.load(), 0);
  EXPECT_TRUE(effect_handles(*channel).empty());
}

// The same race, driven through a looping file stream and QA_ChannelGetData, whose length is in
// bytes: 1024 floats × 4 = 4096.
TEST(EffectStreams, EffectsRemovedWhileAStreamIsRead) {
  TemporaryFolder folder;
  const uint32_t stream = wav_stream(folder, 44100, 2, 0.5, kDecodeFloat | TONIX_SAMPLE_LOOP);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> bytes{0};
  std::thread reader([&] {
    std::vector<float> piece(512 * 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
      const int got = QA_ChannelGetData(stream, piece.data(), static_cast<uint32_t>(piece.size() * 4));
      if (got > 0) bytes += got;
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 30; ++round) {
    const uint32_t echo = QA_ChannelSetFX(stream, TONIX_FX_TFX_ECHO4, round);
    const uint32_t reverb = QA_ChannelSetFX(stream, TONIX_FX_TFX_FREEVERB, -round);
    ASSERT_NE(echo, 0u);
    ASSERT_NE(reverb, 0u);
    ASSERT_EQ(QA_FXReset(echo), 1);
    ASSERT_EQ(QA_FXFree(echo), 1);
    ASSERT_EQ(QA_ChannelRemoveFX(stream, reverb), 1);
  }
  stop = true;
  reader.join();
  EXPECT_GT(bytes.load(), 0);
}

}  // namespace
}  // namespace qa::testing
