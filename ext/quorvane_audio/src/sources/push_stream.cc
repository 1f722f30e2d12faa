/*
 * Converts interface-format samples (float, 8-bit or 16-bit) to float, and reads a push stream's
 * ring buffer when the stream serves as a decoding source.
 */
#include "src/sources/push_stream.h"

#include <cstring>

namespace qa {

int interface_frame_bytes(uint32_t flags, int channel_count) {
  // Float wins when both the float and 8-bit flags are set; with neither, samples are 16-bit, so
  // 16-bit stereo is 2 x 2 = 4 bytes a frame.
  int sample_bytes = (flags & TONIX_SAMPLE_FLOAT) ? 4 : (flags & TONIX_SAMPLE_8BITS) ? 1 : 2;
  return sample_bytes * channel_count;
}

void interface_samples_to_float(const unsigned char* data, uint32_t flags, float* out, int64_t samples) {
  if (flags & TONIX_SAMPLE_FLOAT) {
    std::memcpy(out, data, static_cast<size_t>(samples) * sizeof(float));
  } else if (flags & TONIX_SAMPLE_8BITS) {
    // 8-bit samples are unsigned around 128: 0 gives -1.0, 128 gives 0.0, 255 gives about 0.992.
    for (int64_t i = 0; i < samples; ++i) out[i] = (static_cast<float>(data[i]) - 128.0f) / 128.0f;
  } else {
    for (int64_t i = 0; i < samples; ++i) {
      int16_t value;
      // Copied out byte-wise because the data need not be aligned for int16_t; the bytes are read
      // in the machine's own order.
      std::memcpy(&value, data + i * 2, sizeof value);
      // -32768 gives exactly -1.0 and 32767 gives about 0.99997.
      out[i] = static_cast<float>(value) / 32768.0f;
    }
  }
}

int64_t PushSource::read(Channel& channel, float* out, int64_t frames, bool* ended) {
  *ended = false;
  // A stream marked as having no data of its own returns nothing and never reports an end.
  if (channel.stored_attributes[kAttributeNoData].load() > 0.0f) return 0;
  FloatRing* ring = channel.ring_buffer();
  int64_t got = ring == nullptr ? 0 : ring->read(out, frames);
  // The end is reported only on a short read of a stream marked ended whose ring holds nothing
  // more; without a ring the read yields 0 frames.
  if (got < frames && channel.ended.load() && (ring == nullptr || ring->available() == 0)) *ended = true;
  return got;
}

}  // namespace qa
