/*
 * Converts interleaved frames between channel counts one frame at a time, by plain copy, a mean
 * downmix to mono, a mono fan-out, or a positional copy with zero fill.
 */
#include "src/dsp/channel_mapping.h"

#include <algorithm>
#include <cstring>

namespace qa {

void map_channels(const float* in, int in_channels, float* out, int out_channels, int64_t frames) {
  if (in_channels == out_channels) {
    // memmove allows in and out to overlap.
    std::memmove(out, in, static_cast<size_t>(frames * in_channels) * sizeof(float));
    return;
  }
  for (int64_t i = 0; i < frames; ++i) {
    const float* source = in + i * in_channels;
    float* target = out + i * out_channels;
    if (out_channels == 1) {
      float sum = 0;
      for (int ch = 0; ch < in_channels; ++ch) sum += source[ch];
      // For example, inputs 0.2 and 0.6 give 0.4.
      target[0] = sum / static_cast<float>(in_channels);
    } else if (in_channels == 1) {
      std::fill(target, target + out_channels, source[0]);
    } else {
      for (int ch = 0; ch < out_channels; ++ch) target[ch] = ch < in_channels ? source[ch] : 0.0f;
    }
  }
}

}  // namespace qa
