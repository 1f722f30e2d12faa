/*
 * Creates channels bound to the device current at creation, registers their handles, and tears
 * channels down in a fixed order. destroy_channel takes the effects lock, then the mix lock, and
 * detaches the channel from its device list, its effects and its encoder. It then releases both
 * locks before aborting the source, joining the decoder thread and unlisting the handles.
 * run_auto_free_sweep finds candidates under the mix lock and destroys them outside it, because
 * destroy_channel takes that lock itself.
 */
#include "src/devices/channel_lifecycle.h"

#include <array>

#include "src/core/decoder_thread.h"
#include "src/devices/devices.h"

namespace qa {

Result<std::shared_ptr<Channel>> create_channel(ChannelKind kind, int64_t rate, int64_t channel_count,
                                                uint32_t flags, std::unique_ptr<ChannelSource> source) {
  // The rate must fit an int for the cast below, so it runs from 1 to INT32_MAX; the channel count
  // runs from 1 to 8.
  if (rate <= 0 || rate > INT32_MAX || channel_count < 1 || channel_count > 8) return fail(TONIX_ERROR_FORMAT);
  auto channel = std::make_shared<Channel>(kind, static_cast<int>(rate), static_cast<int>(channel_count), flags,
                                           std::move(source));
  // A channel created while no device is open keeps -1 and fails to play.
  channel->device.store((flags & TONIX_STREAM_DECODE) ? -1 : Devices::instance().current_device().value_or(-1));
  auto handle = HandleTable::instance().insert(HandleType::kChannel, channel);
  if (!handle) return fail(handle.error());
  return channel;
}

void destroy_channel(const std::shared_ptr<Channel>& channel) {
  // Effect handles are copied out so they can be unlisted after both locks are released.
  std::array<uint32_t, Channel::kMaxEffects> effects{};
  int effect_count = 0;
  std::shared_ptr<ChannelTap> encoder;
  {
    // The effects lock waits for a reader still running the effects.
    quorvane::MutexLock effects_guard(channel->effects_lock);
    quorvane::MutexLock mix(mix_lock);
    // The exchange lets only the first caller go on; a second call, or a sweep racing a free,
    // returns here.
    if (channel->destroying.exchange(true)) return;  // another thread destroys it
    channel->state.store(kStateStopped);
    Devices::instance().remove_playing(*channel);
    effect_count = channel->effect_count;
    for (int i = 0; i < effect_count; ++i) effects[static_cast<size_t>(i)] = channel->effects[static_cast<size_t>(i)]->handle();
    channel->effect_count = 0;
    // Moving the encoder out under the mix lock leaves the mix callback no encoder to tap from
    // here on.
    encoder = std::move(channel->encoder);
  }
  // A decoder thread blocked in a source read is told to give up before it is joined.
  if (channel->source) channel->source->abort();
  stop_decoder_thread(*channel);
  if (encoder) {
    HandleTable::instance().remove(encoder->handle());
    encoder->finish();
  }
  HandleTable::instance().remove(channel->handle());
  for (int i = 0; i < effect_count; ++i) HandleTable::instance().remove(effects[static_cast<size_t>(i)]);
}

void run_auto_free_sweep() {
  // Each pass searches afresh, because every destroy changes the playing lists.
  for (;;) {
    std::shared_ptr<Channel> found;
    {
      quorvane::MutexLock mix(mix_lock);
      found = Devices::instance().find_playing([](Channel& channel) {
        return (channel.flags.load() & TONIX_STREAM_AUTOFREE) && channel.state.load() == kStateStopped &&
               channel.stored_attributes[kAttributeHasPlayed].load() > 0.0f && !channel.destroying.load();
      });
    }
    if (!found) return;
    destroy_channel(found);
  }
}

}  // namespace qa
