// Shared helpers of the stream and sample tests: fixture files in a
// temporary folder, streams over them and whole-stream reads through
// QA_ChannelGetData.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "quorvane_audio.h"
#include "tests/buffer_source.h"

namespace qa::testing {

class StreamTest : public ::testing::Test {
 protected:
  // Writes a WAV file into the folder and returns its path.
  std::string wav(const std::string& name, const WavFormat& format, const std::vector<float>& signal) {
    std::string path = folder_.file(name);
    EXPECT_TRUE(write_wav(path, format, signal));
    return path;
  }
  // Encodes `source` into the folder's file `name`.
  std::string encoded(const std::string& source, const std::string& name, const std::vector<std::string>& codec) {
    std::string path = folder_.file(name);
    EXPECT_TRUE(encode(source, path, codec)) << name;
    return path;
  }
  const TemporaryFolder& folder() const { return folder_; }

 private:
  TemporaryFolder folder_;
};

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline constexpr uint32_t kDecodeFloat = TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT;

// A stream over a WAV file of `seconds` of a 440 Hz sine, written into `folder`.
inline uint32_t wav_stream(const TemporaryFolder& folder, int rate, int channels, double seconds,
                           uint32_t flags = kDecodeFloat) {
  const std::string path = folder.file("tone.wav");
  const auto frames = static_cast<int64_t>(rate * seconds);
  EXPECT_TRUE(write_wav(path, {rate, channels, true, 0}, sine_frames(440, rate, frames, channels)));
  const uint32_t handle = QA_StreamCreateFile(0, path.c_str(), 0, 0, flags);
  EXPECT_NE(handle, 0u) << QA_ErrorGetCode();
  return handle;
}

// Opens a decoding float stream of a file.
inline uint32_t open_decoding(const std::string& path, uint32_t extra_flags = 0) {
  uint32_t handle = QA_StreamCreateFile(0, path.c_str(), 0, 0, TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT | extra_flags);
  EXPECT_NE(handle, 0u) << path << ": error " << QA_ErrorGetCode();
  return handle;
}

inline int channels_of(uint32_t handle) {
  QA_ChannelInfo info{};
  EXPECT_TRUE(QA_ChannelGetInfo(handle, &info));
  return static_cast<int>(info.chans);
}

// Reads up to `max_frames` float frames of a decoding stream (bounded).
inline std::vector<float> read_frames(uint32_t handle, int64_t max_frames) {
  const int channels = channels_of(handle);
  std::vector<float> out;
  std::vector<float> chunk(static_cast<size_t>(4096 * channels));
  for (int round = 0; round < 100000 && static_cast<int64_t>(out.size()) < max_frames * channels; ++round) {
    int64_t want = std::min<int64_t>(4096, max_frames - static_cast<int64_t>(out.size()) / channels);
    int got = QA_ChannelGetData(handle, chunk.data(), TONIX_DATA_FLOAT | static_cast<uint32_t>(want * channels * 4));
    if (got <= 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + got / 4);
  }
  return out;
}

}  // namespace qa::testing
