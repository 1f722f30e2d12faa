// Tempo channels and mixer streams over decoded WAV streams, through the
// engine's exports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio_fixtures.h"
#include "buffer_source.h"
#include "quorvane_audio.h"
#include "test_hooks.h"

namespace qa::testing {
namespace {

constexpr uint32_t kDecodeFloat = TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT;

// A decoding float stream over a WAV of `seconds` of a sine.
uint32_t wav_stream(TemporaryFolder& folder, int rate, int channels, double seconds, uint32_t flags = kDecodeFloat) {
  const std::string path = folder.file("tone.wav");
  const auto frames = static_cast<int64_t>(rate * seconds);
  EXPECT_TRUE(write_wav(path, {rate, channels, true, 0}, testing::sine_frames(440, rate, frames, channels)));
  const uint32_t handle = QA_StreamCreateFile(0, path.c_str(), 0, 0, flags);
  EXPECT_NE(handle, 0u) << QA_ErrorGetCode();
  return handle;
}

TEST(TempoStreams, AttributesLengthAndSeek) {
  TemporaryFolder folder;
  const uint32_t stream = wav_stream(folder, 48000, 2, 3.0);
  const uint32_t tempo = QA_FX_TempoCreate(stream, kDecodeFloat);
  ASSERT_NE(tempo, 0u) << QA_ErrorGetCode();
  const uint64_t source_bytes = QA_ChannelGetLength(stream, TONIX_POS_BYTE);
  EXPECT_EQ(source_bytes, 3u * 48000 * 8);
  EXPECT_EQ(QA_ChannelGetLength(tempo, TONIX_POS_BYTE), source_bytes);

  EXPECT_EQ(QA_ChannelSetAttribute(tempo, TONIX_ATTRIB_TEMPO, -95.0f), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
  EXPECT_EQ(QA_ChannelSetAttribute(tempo, TONIX_ATTRIB_TEMPO, -94.9f), 1);
  ASSERT_EQ(QA_ChannelSetAttribute(tempo, TONIX_ATTRIB_TEMPO, 100.0f), 1);
  EXPECT_EQ(QA_ChannelGetLength(tempo, TONIX_POS_BYTE), source_bytes / 2);
  ASSERT_EQ(QA_ChannelSetAttribute(tempo, TONIX_ATTRIB_TEMPO_PITCH, 12.0f), 1);
  EXPECT_EQ(QA_ChannelGetLength(tempo, TONIX_POS_BYTE), source_bytes / 2);
  EXPECT_EQ(QA_ChannelSetAttribute(stream, TONIX_ATTRIB_TEMPO, 10.0f), 0);  // not a tempo channel
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLTYPE);

  std::vector<float> buffer(4800 * 2);
  ASSERT_GT(QA_ChannelGetData(tempo, buffer.data(), 4800 * 8), 0) << QA_ErrorGetCode();
  // Two seconds' worth of the tempo channel's bytes seek the source to two
  // seconds of source frames, whatever the tempo.
  ASSERT_EQ(QA_ChannelSetPosition(tempo, QA_ChannelSeconds2Bytes(tempo, 2.0), TONIX_POS_BYTE), 1);
  EXPECT_EQ(QA_ChannelGetPosition(stream, TONIX_POS_BYTE), 2u * 48000 * 8);
  int64_t rest = 0;
  for (int i = 0; i < 1000; ++i) {
    const int got = QA_ChannelGetData(tempo, buffer.data(), static_cast<uint32_t>(buffer.size() * 4));
    if (got <= 0) {
      EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ENDED);
      break;
    }
    rest += got / 8;
  }
  // One second of source at twice the speed.
  EXPECT_NEAR(static_cast<double>(rest), 24000, 1000);
}

TEST(MixerStreams, ResamplesAMonoStreamAndReportsItsLength) {
  TemporaryFolder folder;
  const uint32_t stream = wav_stream(folder, 22050, 1, 1.0);
  const uint32_t mixer = QA_Mixer_StreamCreate(48000, 2, kDecodeFloat);
  ASSERT_NE(mixer, 0u);
  ASSERT_EQ(QA_Mixer_StreamAddChannel(mixer, stream, 0), 1);
  float value = 0;
  ASSERT_EQ(QA_ChannelGetAttribute(stream, 29, &value), 1);
  EXPECT_EQ(value, static_cast<float>(mixer));
  EXPECT_EQ(QA_ChannelGetLength(mixer, TONIX_POS_BYTE), 48000u * 8);
  std::vector<float> all, piece(1024 * 2);
  for (int i = 0; i < 1000; ++i) {
    const int got = QA_ChannelGetData(mixer, piece.data(), static_cast<uint32_t>(piece.size() * 4));
    if (got <= 0) break;
    all.insert(all.end(), piece.begin(), piece.begin() + got / 4);
  }
  EXPECT_NEAR(static_cast<double>(all.size() / 2), 48000, 8);
  EXPECT_NEAR(testing::zero_crossing_frequency(all, 2, 48000, 1), 440, 1);
  ASSERT_EQ(QA_Mixer_ChannelRemove(stream), 1);
  ASSERT_EQ(QA_ChannelGetAttribute(stream, 29, &value), 1);
  EXPECT_EQ(value, 0.0f);
}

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
