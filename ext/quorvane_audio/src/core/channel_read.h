// Reading a decoding channel through its source, on the caller's thread:
// used by QA_ChannelGetData and by channels that pull from a decoding source.
#pragma once

#include <cstdint>

namespace qa {

class Channel;

struct ChannelReadResult {
  int64_t frames = 0;
  bool ended = false;
};

// Up to `frames` frames into `out` under the channel's lock; a looping
// channel starts over at the source's end. Runs the channel's effects on
// what was read, advances its position and sets its ended flag at the end.
ChannelReadResult read_channel(Channel& channel, float* out, int64_t frames);

}  // namespace qa
