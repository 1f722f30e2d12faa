// A channel's effect list: at most 16 effects sorted by priority, highest
// first.
//
// A playing channel's effects run in the mix callback under the mix lock. A
// decoding channel's effects run on the thread that reads it, under the
// channel's effects lock, which the mix callback never takes (read_channel in
// channel_read.h). So every
// change of the list or of an effect takes both, effects lock first:
// EffectChainLock. A removed effect is freed only after it left the list
// under both locks, so no reader still runs it.
#pragma once

#include <cstdint>

#include "src/core/channel.h"
#include "src/effects/effect.h"

namespace qa {

// Holds the channel's effects lock, then the mix lock, for the scope.
class QUORVANE_SCOPED_CAPABILITY EffectChainLock {
 public:
  explicit EffectChainLock(Channel& channel) QUORVANE_ACQUIRE(channel.effects_lock, mix_lock) : channel_(channel) {
    // A reader in a tight loop would otherwise win the effects lock again and again.
    channel.effect_changes_waiting.fetch_add(1);
    channel.effects_lock.lock();
    mix_lock.lock();
    channel.effect_changes_waiting.fetch_sub(1);
  }
  ~EffectChainLock() QUORVANE_RELEASE() {
    mix_lock.unlock();
    channel_.effects_lock.unlock();
  }
  EffectChainLock(const EffectChainLock&) = delete;
  EffectChainLock& operator=(const EffectChainLock&) = delete;

 private:
  Channel& channel_;
};

// Under EffectChainLock. Appends and re-sorts; false when the list is full.
bool insert_effect(Channel& channel, Effect* effect) QUORVANE_REQUIRES(channel.effects_lock, mix_lock);
// Under EffectChainLock. The others keep their order.
void remove_effect(Channel& channel, const Effect* effect) QUORVANE_REQUIRES(channel.effects_lock, mix_lock);
// Under EffectChainLock. Stable: equal priorities keep their order.
void sort_effects(Channel& channel) QUORVANE_REQUIRES(channel.effects_lock, mix_lock);

}  // namespace qa
