/*
 * Fills the request by calling the source's read repeatedly under the channel lock, stopping when
 * the source has nothing now or ends. A looping channel that is not a push channel and whose
 * source seeks starts over at frame 0.
 */
#include "channel_read.h"

#include "effect_chain.h"

namespace qa {

ChannelRead read_channel(Channel& channel, float* out, int64_t frames) {
  ChannelRead result;
  {
    std::lock_guard guard(channel.lock);
    // -1 lets the first wrap through; a second wrap with no frames read since the previous one
    // ends the read.
    int64_t frames_at_last_wrap = -1;
    while (result.frames < frames) {
      bool ended = false;
      int64_t got = channel.source->read(channel, out + result.frames * channel.channel_count,
                                         frames - result.frames, &ended);
      result.frames += got;
      if (!ended) {
        if (got == 0) break;  // nothing now
        continue;
      }
      const bool loops = (channel.flags.load() & TONIX_SAMPLE_LOOP) && channel.kind != ChannelKind::kPush &&
                         channel.source->has_seek();
      // A source that is empty from its start would wrap forever.
      if (loops && result.frames != frames_at_last_wrap && channel.source->seek(channel, 0)) {
        frames_at_last_wrap = result.frames;
        // Loop length is the position before this read plus what it has read so far: position 1000
        // with 200 frames read gives 1200.
        channel.loop_length.store(channel.position.load() + result.frames);
        continue;
      }
      result.ended = true;
      break;
    }
  }
  if (result.frames > 0) run_reader_effects(channel, out, result.frames);
  channel.position.fetch_add(result.frames);
  if (result.ended) channel.ended.store(true);
  return result;
}

}  // namespace qa
