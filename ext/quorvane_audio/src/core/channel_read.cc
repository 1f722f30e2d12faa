#include "src/core/channel_read.h"

#include <mutex>
#include <thread>

#include "src/core/channel.h"

namespace qa {
namespace {

// Runs the channel's effects that are not bypassed over what was read, under
// its effects lock; a change of the list or of an effect holds that lock too
// (EffectChainLock in the effects layer).
void run_reader_effects(Channel& channel, float* samples, int64_t frames) {
  // Waiting changes go first (bounded, so a stream of changes cannot stall reads).
  for (int i = 0; i < 1000 && channel.effect_changes_waiting.load() > 0; ++i) std::this_thread::yield();
  quorvane::MutexLock guard(channel.effects_lock);
  for (ChannelEffect* effect : channel.effects_for_reader()) {
    if (!effect->bypass.load(std::memory_order_relaxed)) effect->process(samples, frames, channel.channel_count);
  }
}

}  // namespace

ChannelReadResult read_channel(Channel& channel, float* out, int64_t frames) {
  ChannelReadResult result;
  {
    quorvane::MutexLock guard(channel.lock);
    bool looped = false;
    while (result.frames < frames) {
      bool ended = false;
      int64_t got = channel.source->read(channel, out + result.frames * channel.channel_count,
                                         frames - result.frames, &ended);
      result.frames += got;
      if (ended) {
        // A source that ends again right after starting over has nothing to loop.
        const bool can_loop = (channel.flags.load() & TONIX_SAMPLE_LOOP) && channel.kind != ChannelKind::kPush &&
                              channel.source->has_seek() && !(looped && got == 0);
        if (can_loop && channel.source->seek(channel, 0)) {
          // The first wrap gives the loop's length; later wraps would count it twice.
          int64_t unset = 0;
          channel.loop_length.compare_exchange_strong(unset, channel.position.load() + result.frames);
          looped = true;
          continue;
        }
        result.ended = true;
        break;
      }
      if (got == 0) break;  // nothing more for now
      looped = false;
    }
  }
  // Under the channel's effects lock, which the mix callback never takes.
  if (result.frames > 0) run_reader_effects(channel, out, result.frames);
  channel.position.fetch_add(result.frames);
  if (result.ended) channel.ended.store(true);
  return result;
}

}  // namespace qa
