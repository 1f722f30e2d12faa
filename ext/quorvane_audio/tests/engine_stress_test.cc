// Many callers at once on the running null device: push and file streams,
// samples, effects, encoders and captures are created, played, read and freed
// while other threads stop, write to and free the same handles. Bounded in time;
// run under ThreadSanitizer and AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "quorvane_audio.h"
#include "src/devices/test_hooks.h"
#include "temporary_folder.h"
#include "wav_writer.h"

namespace qa::testing {
namespace {

class StressRun {
 public:
  explicit StressRun(std::chrono::milliseconds length)
      : deadline_(std::chrono::steady_clock::now() + length) {}

  bool running() const { return std::chrono::steady_clock::now() < deadline_; }
  std::string next_file() { return folder_.file(std::to_string(files_.fetch_add(1)) + ".mp3"); }
  std::string file(const std::string& name) const { return folder_.file(name); }

  std::atomic<uint32_t> shared_channel{0};
  std::atomic<uint32_t> shared_encoder{0};

 private:
  const std::chrono::steady_clock::time_point deadline_;
  const quorvane::testing::TemporaryFolder folder_;
  std::atomic<int> files_{0};
};

TEST(EngineStress, CallersRaceChannelsEffectsEncodersAndCaptures) {
  qa::test_hooks::set_manual_devices(false);
  ASSERT_EQ(QA_Init(1, 48000, 0, nullptr, nullptr), 1);
  ASSERT_EQ(QA_RecordInit(1), 1);
  StressRun run(std::chrono::milliseconds(2000));
  std::vector<std::thread> threads;

  // Playing channels with tapping encoders: finished by a stop, a free, or the other threads.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&run, t] {
      std::vector<float> data(2 * 960, 0.25f);
      for (int round = 0; run.running(); ++round) {
        uint32_t flags = TONIX_SAMPLE_FLOAT | (round % 3 == 0 ? TONIX_STREAM_AUTOFREE : 0);
        uint32_t stream = QA_StreamCreate(48000, 2, flags, STREAMPROC_PUSH, nullptr);
        if (stream == 0) continue;
        uint32_t encoder = QA_Encode_MP3_StartFile(stream, "-b 64", 0, run.next_file().c_str());
        run.shared_channel.store(stream);
        run.shared_encoder.store(encoder);
        QA_StreamPutData(stream, data.data(), static_cast<uint32_t>(data.size() * 4));
        QA_ChannelPlay(stream, 0);
        QA_StreamPutData(stream, data.data(), static_cast<uint32_t>(data.size() * 4) | TONIX_STREAMPROC_END);
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + t));
        QA_Encode_Write(encoder, data.data(), 64);
        if (round % 2 == t) QA_Encode_Stop(encoder);
        QA_StreamFree(stream);
      }
    });
  }

  // Decoding channels fed through QA_Encode_Write in one thread and freed in another.
  threads.emplace_back([&run] {
    std::vector<int16_t> data(2 * 1152, 1000);
    while (run.running()) {
      uint32_t stream = QA_StreamCreate(44100, 2, TONIX_STREAM_DECODE, STREAMPROC_DUMMY, nullptr);
      if (stream == 0) continue;
      uint32_t encoder = QA_Encode_MP3_StartFile(stream, nullptr, 0, run.next_file().c_str());
      run.shared_channel.store(stream);
      run.shared_encoder.store(encoder);
      for (int i = 0; i < 8; ++i) QA_Encode_Write(encoder, data.data(), static_cast<uint32_t>(data.size() * 2));
      QA_StreamFree(stream);  // finishes the file unless another thread stopped the encoder
    }
  });

  // File streams on their decoder threads: played with a tapping encoder, or
  // decoded by reads; samples played from several channels.
  const std::string wav = run.file("tone.wav");
  ASSERT_TRUE(qa::testing::write_wav(wav, {44100, 2, false, 0}, qa::testing::tone_signal(44100 / 2, 2, 44100)));
  threads.emplace_back([&run, &wav] {
    std::vector<float> buffer(2 * 2048);
    for (int round = 0; run.running(); ++round) {
      const bool decoding = round % 2;
      uint32_t stream = QA_StreamCreateFile(0, wav.c_str(), 0, 0,
                                            TONIX_SAMPLE_FLOAT | (decoding ? TONIX_STREAM_DECODE : 0u));
      if (stream == 0) continue;
      run.shared_channel.store(stream);
      if (decoding) {
        for (int i = 0; i < 4; ++i) QA_ChannelGetData(stream, buffer.data(), static_cast<uint32_t>(buffer.size() * 4));
        QA_ChannelSetPosition(stream, 0, TONIX_POS_BYTE);
      } else {
        uint32_t encoder = QA_Encode_MP3_StartFile(stream, nullptr, 0, run.next_file().c_str());
        run.shared_encoder.store(encoder);
        QA_ChannelPlay(stream, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        QA_ChannelPlay(stream, 1);
      }
      QA_StreamFree(stream);
    }
  });
  threads.emplace_back([&run, &wav] {
    while (run.running()) {
      uint32_t sample = QA_SampleLoad(0, wav.c_str(), 0, 0, 3, TONIX_SAMPLE_FLOAT);
      if (sample == 0) continue;
      for (int i = 0; i < 3; ++i) {
        uint32_t channel = QA_SampleGetChannel(sample, 0);
        run.shared_channel.store(channel);
        QA_ChannelPlay(channel, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      QA_SampleStop(sample);
      QA_SampleFree(sample);
    }
  });

  // Captures from the null capture device, read and stopped.
  threads.emplace_back([&run] {
    std::vector<float> scratch(2 * 4096);
    while (run.running()) {
      uint32_t record = QA_RecordStart(48000, 2, TONIX_SAMPLE_FLOAT, nullptr, nullptr);
      if (record == 0) continue;
      run.shared_channel.store(record);
      if (auto channel = qa::test_hooks::channel(record)) {
        for (int i = 0; i < 5; ++i) {
          channel->ring_buffer()->read(scratch.data(), 4096);
          QA_ChannelPause(record);
          QA_ChannelPlay(record, 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
      if (record % 2) QA_ChannelStop(record);
      QA_StreamFree(record);
    }
  });

  // Effects put on, changed, reset and removed on whatever channel is current,
  // while its owner plays, reads or frees it.
  threads.emplace_back([&run] {
    const uint32_t kinds[] = {TONIX_FX_TFX_PEAKEQ, TONIX_FX_TFX_ECHO4, TONIX_FX_TFX_CHORUS,
                              TONIX_FX_TFX_FREEVERB, TONIX_FX_TFX_COMPRESSOR2};
    unsigned char parameters[256] = {};
    for (int round = 0; run.running(); ++round) {
      uint32_t channel = run.shared_channel.load();
      uint32_t fx = QA_ChannelSetFX(channel, kinds[round % 5], round % 3);
      QA_FXGetParameters(fx, parameters);
      QA_FXSetParameters(fx, parameters);
      QA_FXSetPriority(fx, round % 4);
      QA_FXReset(fx);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      if (round % 2) QA_ChannelRemoveFX(channel, fx); else QA_FXFree(fx);
    }
  });

  // Someone else's handles: stopped, written to, paused, moved and freed under their owners.
  threads.emplace_back([&run] {
    std::vector<float> data(2 * 256, 0.5f);
    for (int round = 0; run.running(); ++round) {
      uint32_t channel = run.shared_channel.load();
      uint32_t encoder = run.shared_encoder.load();
      QA_Encode_Write(encoder, data.data(), static_cast<uint32_t>(data.size() * 4));
      QA_ChannelIsActive(channel);
      QA_ChannelPause(channel);
      QA_ChannelPlay(channel, round % 2);
      QA_ChannelSetDevice(channel, 1);
      if (round % 7 == 0) QA_Encode_Stop(encoder);
      if (round % 11 == 0) QA_StreamFree(channel);
      if (round % 13 == 0) QA_RecordFree(), QA_RecordInit(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  for (auto& thread : threads) thread.join();
  QA_RecordFree();
  EXPECT_EQ(QA_Free(), 1);
}

}  // namespace
}  // namespace qa::testing
