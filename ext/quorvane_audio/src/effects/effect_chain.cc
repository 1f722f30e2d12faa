/*
 * Keeps a channel's fixed array of effect pointers: the first effect_count slots are in use, in
 * descending priority order.
 */
#include "src/effects/effect_chain.h"

#include <algorithm>

namespace qa {

bool insert_effect(Channel& channel, Effect* effect) {
  if (channel.effect_count >= Channel::kMaxEffects) return false;
  // The count grows before the sort so that the new entry takes part in it.
  channel.effects[static_cast<size_t>(channel.effect_count++)] = effect;
  sort_effects(channel);
  return true;
}

void remove_effect(Channel& channel, const Effect* effect) {
  auto begin = channel.effects.begin();
  auto end = begin + channel.effect_count;
  auto found = std::find(begin, end, effect);
  if (found == end) return;
  std::move(found + 1, end, found);
  // The vacated last slot is cleared; an effect that is not in the list changes nothing.
  channel.effects[static_cast<size_t>(--channel.effect_count)] = nullptr;
}

void sort_effects(Channel& channel) {
  std::stable_sort(channel.effects.begin(), channel.effects.begin() + channel.effect_count,
                   [](ChannelEffect* a, ChannelEffect* b) {
                     // Every entry comes in through insert_effect as an Effect, and this cast
                     // relies on that.
                     return static_cast<Effect*>(a)->priority.load() > static_cast<Effect*>(b)->priority.load();
                   });
}

}  // namespace qa
