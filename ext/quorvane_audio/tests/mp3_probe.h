// Reads an encoded file back with FFmpeg's own demuxer and decoder, the
// independent check of what the engine's encoder wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qa::testing {

struct DecodedFile {
  bool opened = false;
  int64_t bit_rate = 0;  // of the audio stream, bits per second
  int sample_rate = 0;
  int channels = 0;
  std::string title;       // the container's "title" tag
  std::vector<float> samples;  // interleaved
  int64_t frames() const { return channels == 0 ? 0 : static_cast<int64_t>(samples.size()) / channels; }
};

DecodedFile decode_file(const std::filesystem::path& path);

// The whole file's bytes.
std::vector<unsigned char> read_bytes(const std::filesystem::path& path);

}  // namespace qa::testing
