// Push streams: channels that play or yield whatever the caller appends.
#pragma once

#include "src/core/channel.h"

namespace qa {

// The push stream's source: reads its ring buffer when the stream is read
// as a decoding source. A stream created without data of its own (the
// no-data marker) yields nothing and never ends.
class PushSource final : public ChannelSource {
 public:
  int64_t read(Channel& channel, float* out, int64_t frames, bool* ended) override;
};

// Bytes per frame at the interface for these flags and channel count.
int interface_frame_bytes(uint32_t flags, int channel_count);

// Interface samples to float: 32-bit float, 8-bit unsigned ((v - 128) / 128)
// or 16-bit signed, as the flags say.
void interface_samples_to_float(const unsigned char* data, uint32_t flags, float* out, int64_t samples);

}  // namespace qa
