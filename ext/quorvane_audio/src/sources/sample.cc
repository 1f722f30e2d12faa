/*
 * Copies frames from a shared decoded sample at each channel's own position, wrapping to the start
 * for looping channels, and moves that position on seek.
 */
#include "src/sources/sample.h"

#include <algorithm>

namespace qa {

int64_t SampleSource::read(Channel& channel, float* out, int64_t frames, bool* ended) {
  *ended = false;
  const Sample& sample = *sample_;
  const int channels = sample.channel_count;
  int64_t delivered = 0;
  int64_t position = channel.sample_position.load();
  while (delivered < frames) {
    if (position >= sample.frames) {
      // Wrapping only when the sample has frames keeps an empty looping sample from spinning here
      // forever; it ends instead.
      if (sample.frames > 0 && (channel.flags.load() & TONIX_SAMPLE_LOOP)) {
        position = 0;
        continue;
      }
      *ended = true;
      break;
    }
    // With 1000 frames at position 900 and 300 asked, 100 are copied, the position wraps to 0 when
    // looping, and 200 more follow.
    int64_t count = std::min(frames - delivered, sample.frames - position);
    std::copy_n(sample.data.get() + position * channels, count * channels, out + delivered * channels);
    delivered += count;
    position += count;
  }
  // The position is stored once, after the loop.
  channel.sample_position.store(position);
  return delivered;
}

bool SampleSource::seek(Channel& channel, int64_t frame) {
  // The sample's end itself is an allowed position; the next read then ends, or wraps when
  // looping.
  if (frame < 0 || frame > sample_->frames) return false;
  channel.sample_position.store(frame);
  return true;
}

}  // namespace qa
