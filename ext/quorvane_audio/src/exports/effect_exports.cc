// The effect exports: adding, removing and configuring a channel's effects.
#include "src/effects/effect_chain.h"
#include "src/exports/export_guard.h"

using namespace qa;

namespace {

std::shared_ptr<Effect> find_effect(uint32_t handle) {
  return HandleTable::instance().find_as<Effect>(handle, HandleType::kEffect);
}

// The channel whose list holds the effect, even while it is being destroyed:
// its destruction reads the effect list under the chain lock, so an effect
// must not be freed beside it. Null when the channel is gone (nothing runs
// the effect any more).
std::shared_ptr<Channel> owner_of(const Effect& effect) {
  return HandleTable::instance().find_as<Channel>(effect.channel_handle, HandleType::kChannel);
}

// Runs `change` on the effect under its channel's chain lock; without the
// lock when the channel is gone.
template <class Change>
void change_effect(Effect& effect, Change&& change) {
  if (auto channel = owner_of(effect)) {
    EffectChainLock lock(*channel);
    change();
  } else {
    change();
  }
}

Result<uint32_t> set_fx(uint32_t channel_handle, uint32_t type, int priority) {
  auto channel = find_channel(channel_handle);
  if (!channel) return fail(TONIX_ERROR_HANDLE);
  {
    quorvane::MutexLock mix(mix_lock);
    if (channel->effect_count >= Channel::kMaxEffects) return fail(TONIX_ERROR_NOFX);
  }
  auto effect = Effect::create(type, priority, *channel);
  if (!effect) return fail(effect.error());
  auto handle = HandleTable::instance().insert(HandleType::kEffect, *effect);
  if (!handle) return fail(TONIX_ERROR_MEM);
  bool inserted;
  {
    EffectChainLock lock(*channel);
    // A destruction that began meanwhile has already collected the list.
    inserted = !channel->destroying.load() && insert_effect(*channel, effect->get());
  }
  if (!inserted) {
    HandleTable::instance().remove(*handle);
    return fail(channel->destroying.load() ? TONIX_ERROR_HANDLE : TONIX_ERROR_NOFX);
  }
  return *handle;
}

Status free_fx(uint32_t handle) {
  auto effect = find_effect(handle);
  if (!effect) return fail(TONIX_ERROR_HANDLE);
  if (auto channel = owner_of(*effect)) {
    EffectChainLock lock(*channel);
    remove_effect(*channel, effect.get());
  }
  // The handle table's reference goes; ours is the last one.
  HandleTable::instance().remove(handle);
  return {};
}

}  // namespace

extern "C" {

QA_API uint32_t QA_ChannelSetFX(uint32_t channel, uint32_t type, int priority) noexcept {
  return run_export<uint32_t>(0, [&] { return set_fx(channel, type, priority); });
}

// The channel argument is not consulted: the effect leaves the channel that owns it.
QA_API QA_BOOL QA_ChannelRemoveFX(uint32_t, uint32_t effect) noexcept {
  return run_export<QA_BOOL>(0, [&] { return free_fx(effect); });
}

QA_API QA_BOOL QA_FXFree(uint32_t effect) noexcept {
  return run_export<QA_BOOL>(0, [&] { return free_fx(effect); });
}

QA_API QA_BOOL QA_FXSetParameters(uint32_t handle, const void* block) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    auto effect = find_effect(handle);
    if (!effect) return fail(TONIX_ERROR_HANDLE);
    if (block == nullptr) return fail(TONIX_ERROR_ILLPARAM);
    change_effect(*effect, [&] { effect->set_parameters(block); });
    return {};
  });
}

QA_API QA_BOOL QA_FXGetParameters(uint32_t handle, void* block) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    auto effect = find_effect(handle);
    if (!effect) return fail(TONIX_ERROR_HANDLE);
    if (block == nullptr) return fail(TONIX_ERROR_ILLPARAM);
    effect->get_parameters(block);
    return {};
  });
}

QA_API QA_BOOL QA_FXReset(uint32_t handle) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    auto effect = find_effect(handle);
    if (!effect) return fail(TONIX_ERROR_HANDLE);
    // Built outside the locks; the old state is released after them.
    std::unique_ptr<DspKernel> kernel = effect->make_fresh_kernel();
    if (!kernel) return fail(TONIX_ERROR_MEM);
    change_effect(*effect, [&] { kernel = effect->swap_kernel(std::move(kernel)); });
    return {};
  });
}

QA_API QA_BOOL QA_FXSetBypass(uint32_t handle, QA_BOOL bypass) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    auto effect = find_effect(handle);
    if (!effect) return fail(TONIX_ERROR_HANDLE);
    effect->bypass.store(bypass != 0);
    return {};
  });
}

QA_API QA_BOOL QA_FXSetPriority(uint32_t handle, int priority) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    auto effect = find_effect(handle);
    if (!effect) return fail(TONIX_ERROR_HANDLE);
    if (auto channel = owner_of(*effect)) {
      EffectChainLock lock(*channel);
      effect->priority.store(priority);
      sort_effects(*channel);
    } else {
      effect->priority.store(priority);
    }
    return {};
  });
}

}  // extern "C"
