// The mixer stream exports: a channel that presents one decoding source at
// the rate and channel count of the caller's choosing.
#include "src/devices/channel_lifecycle.h"
#include "src/devices/devices.h"
#include "src/exports/export_guard.h"
#include "src/sources/mixer_source.h"

using namespace qa;

namespace {

// A creation flag bit that is cleared before anything else reads the flags, so it never reaches
// the context check or the channel.
constexpr uint32_t kIgnoredMixerFlag = 0x10000;

// Null for any channel that is not a mixer; callers report that as TONIX_ERROR_HANDLE.
MixerSource* mixer_of(Channel& channel) {
  return channel.kind == ChannelKind::kMixer ? static_cast<MixerSource*>(channel.source.get()) : nullptr;
}

Result<uint32_t> create_mixer(uint32_t rate, uint32_t channels, uint32_t flags) {
  flags &= ~kIgnoredMixerFlag;
  if (!(flags & TONIX_STREAM_DECODE)) Devices::instance().setup_contexts();
  // The mixer's source gets 1 to 8 channels and anything else becomes 1 (0 or 12 both give 1),
  // while the channel itself is still created with the caller's `channels`.
  const int count = channels >= 1 && channels <= 8 ? static_cast<int>(channels) : 1;
  auto channel = create_channel(ChannelKind::kMixer, rate, channels, flags, std::make_unique<MixerSource>(count));
  if (!channel) return fail(channel.error());
  return (*channel)->handle();
}

// One source per mixer: the source must be a decoding channel, and a mixer that already holds one
// rejects another with TONIX_ERROR_ALREADY instead of replacing it.
Status add_channel(uint32_t mixer_handle, uint32_t source_handle) {
  auto mixer = find_channel(mixer_handle);
  auto source = find_channel(source_handle);
  if (!mixer || !source) return fail(TONIX_ERROR_HANDLE);
  MixerSource* state = mixer_of(*mixer);
  // A mixer reading itself would wait for its own channel lock for ever.
  if (state == nullptr || mixer == source) return fail(TONIX_ERROR_HANDLE);
  if (!source->decoding()) return fail(TONIX_ERROR_DECODE);
  uint32_t none = 0;
  // The compare-exchange from 0 claims the slot atomically, so of two concurrent adds to one mixer
  // only one succeeds.
  if (!state->source.compare_exchange_strong(none, source_handle)) return fail(TONIX_ERROR_ALREADY);
  source->mixer.store(mixer_handle);
  source->stored_attributes[kAttributeMixer].store(static_cast<float>(mixer_handle));
  return {};
}

// Succeeds for any existing source, attached or not; the mixer's slot is cleared only while it
// still names this source, so a slot since taken by another source is left alone.
Status remove_channel(uint32_t source_handle) {
  auto source = find_channel(source_handle);
  if (!source) return fail(TONIX_ERROR_HANDLE);
  const uint32_t mixer_handle = source->mixer.load();
  if (mixer_handle > 0) {
    if (auto mixer = find_channel(mixer_handle)) {
      if (MixerSource* state = mixer_of(*mixer)) {
        uint32_t expected = source_handle;
        state->source.compare_exchange_strong(expected, 0);
      }
    }
  }
  source->mixer.store(0);
  source->stored_attributes[kAttributeMixer].store(0.0f);
  return {};
}

}  // namespace

extern "C" {

QA_API uint32_t QA_Mixer_StreamCreate(uint32_t rate, uint32_t channels, uint32_t flags) noexcept {
  return run_export<uint32_t>(0, [&] { return create_mixer(rate, channels, flags); });
}

// `flags` is ignored.
QA_API QA_BOOL QA_Mixer_StreamAddChannel(uint32_t mixer, uint32_t source, uint32_t) noexcept {
  return run_export<QA_BOOL>(0, [&] { return add_channel(mixer, source); });
}

QA_API QA_BOOL QA_Mixer_ChannelRemove(uint32_t source) noexcept {
  return run_export<QA_BOOL>(0, [&] { return remove_channel(source); });
}

// Changes nothing: 0 for any existing channel.
QA_API uint32_t QA_Mixer_ChannelFlags(uint32_t channel, uint32_t, uint32_t) noexcept {
  // All ones is the failure value, returned only for an unknown handle.
  return run_export<uint32_t>(0xFFFFFFFFu, [&]() -> Result<uint32_t> {
    if (!find_channel(channel)) return fail(TONIX_ERROR_HANDLE);
    return 0u;
  });
}

}  // extern "C"
