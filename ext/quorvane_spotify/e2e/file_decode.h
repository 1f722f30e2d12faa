// The playable track's own decode, to compare the library's output with frame
// by frame: the helper's Ogg stream decoded from its start by libav.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qs::e2e {

struct FileDecode {
  std::vector<float> samples;         // interleaved stereo
  std::int64_t largest_packet = 0;    // in frames: the most one packet decoded to
  std::int64_t frames() const { return static_cast<std::int64_t>(samples.size() / 2); }
};

// The whole file; no samples when it cannot be opened or is not stereo.
FileDecode decode_file(const std::string& path);

// A decode as the player hands it over: lowered by the tone track's gain (its
// level stays under the limiter's knee), each sample narrowed to float.
std::vector<float> as_delivered(const std::vector<float>& decoded);

}  // namespace qs::e2e
