// Reading a decoding channel through its source: the path of
// QA_ChannelGetData, and of tempo channels and mixer streams pulling from
// their source channel.
#pragma once

#include <cstdint>

#include "channel.h"

namespace qa {

struct ChannelRead {
  int64_t frames = 0;
  bool ended = false;
};

// Up to `frames` frames of the channel's channel count into `out`, under
// the channel lock; a looping source wraps; the channel's effects run on
// what was read after the lock is released; the position advances and the
// ended flag is set when the end stands.
ChannelRead read_channel(Channel& channel, float* out, int64_t frames);

}  // namespace qa
