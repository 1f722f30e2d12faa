// The exports that start, stop, pause, query, move and describe channels.
#include "src/core/channel.h"
#include "src/core/decoder_thread.h"
#include "src/core/slide.h"
#include "src/devices/channel_lifecycle.h"
#include "src/devices/devices.h"
#include "src/exports/export_guard.h"

using namespace qa;

namespace {

// Rewinds a channel to its first frame (the restart of QA_ChannelPlay).
void restart(Channel& channel) {
  // Push channels drop their buffered audio and clear ended; their data comes from the caller, so
  // there is nothing to seek.
  if (channel.kind == ChannelKind::kPush) {
    if (FloatRing* ring = channel.ring_buffer()) ring->reset();
    channel.ended.store(false);
  } else if (channel.kind == ChannelKind::kSample) {
    // Samples only reset their own play position.
    channel.sample_position.store(0);
  } else if (channel.source->has_seek()) {
    // Under the channel lock, any pending decoder seek is cancelled and the seek generation
    // advanced before the source returns to frame 0 and the ring is emptied.
    quorvane::MutexLock guard(channel.lock);
    channel.decoder.seek_requested.store(false);
    channel.decoder.seek_generation.fetch_add(1);
    channel.source->seek(channel, 0);
    if (FloatRing* ring = channel.ring_buffer()) ring->reset();
    channel.ended.store(false);
  }
  // Every kind, seekable or not, reports frame 0 afterwards.
  channel.position.store(0);
}

Status play(uint32_t handle, bool restart_requested) {
  // Pending auto-free channels are swept before the handle is looked up.
  run_auto_free_sweep();
  auto channel = lookup_channel(handle);
  if (!channel) return fail(channel.error());
  Channel& c = **channel;
  if (c.kind == ChannelKind::kRecord) {
    // Record channels only change state; no device or decoder checks apply.
    c.state.store(kStatePlaying);
    return {};
  }
  // Decoding channels are read by the caller and cannot be played.
  if (c.decoding()) return fail(TONIX_ERROR_DECODE);
  {
    quorvane::MutexLock mix(mix_lock);
    if (!Devices::instance().slot_open(c.device.load())) return fail(TONIX_ERROR_START);
  }

  bool rewind = restart_requested;
  // Without an explicit restart, only a stopped channel may rewind itself.
  if (!rewind && c.state.load() == kStateStopped) {
    if (c.kind == ChannelKind::kSample) {
      int64_t length = c.source->has_length() ? c.source->length(c) : 0;
      // A sample at or past its end starts again from 0; a sample with no length counts as length
      // 0, so it always restarts.
      if (c.sample_position.load() >= length) {
        c.sample_position.store(0);
        c.position.store(0);
      }
    } else if (c.kind != ChannelKind::kPush && c.source->has_seek() && c.ended.load()) {
      // A seekable stream that has ended rewinds only once its ring is empty; buffered frames are
      // still played first.
      rewind = c.ring_frames() == 0;
    }
  }
  if (rewind) restart(c);

  // The decoder thread or push ring must exist before the channel joins the device's playing list.
  if (c.has_decoder_thread_kind()) {
    if (!start_decoder_thread(c)) return fail(TONIX_ERROR_MEM);
  } else if (c.kind == ChannelKind::kPush) {
    if (!c.ensure_ring(ring_frames_for(c.kind, c.rate))) return fail(TONIX_ERROR_MEM);
  }

  {
    quorvane::MutexLock mix(mix_lock);
    // A destruction that began while the lock was released wins over the play.
    if (c.destroying.load()) return fail(TONIX_ERROR_HANDLE);
    // The device may have closed since the check above.
    if (!Devices::instance().slot_open(c.device.load())) return fail(TONIX_ERROR_START);
    if (!Devices::instance().add_playing(c)) return fail(TONIX_ERROR_MEM);
    // State and the has-played attribute change only after the channel is on the playing list.
    c.state.store(kStatePlaying);
    c.stored_attributes[kAttributeHasPlayed].store(1.0f);
  }
  // Wakes the decoder so it starts filling the ring.
  c.decoder.wake.signal();
  return {};
}

Status stop_channel(uint32_t handle) {
  {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    Channel& c = **channel;
    {
      quorvane::MutexLock mix(mix_lock);
      // State and the push ring change under mix_lock.
      c.state.store(kStateStopped);
      if (c.kind == ChannelKind::kPush) {
        if (FloatRing* ring = c.ring_buffer()) ring->reset();
      }
    }
    // A record channel's seek slot is its stop request: the all-ones frame number.
    if (c.kind == ChannelKind::kRecord) c.source->seek(c, -1);
  }
  // Runs after the block above has released its reference to the channel.
  run_auto_free_sweep();
  return {};
}

}  // namespace

extern "C" {

QA_API QA_BOOL QA_StreamFree(uint32_t handle) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    run_auto_free_sweep();
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    // Sample channels are refused here; any other kind is destroyed.
    if ((*channel)->kind == ChannelKind::kSample) return fail(TONIX_ERROR_NOTAVAIL);
    destroy_channel(*channel);
    return {};
  });
}

QA_API QA_BOOL QA_ChannelPlay(uint32_t handle, QA_BOOL restart_requested) noexcept {
  return run_export<QA_BOOL>(0, [&] { return play(handle, restart_requested != 0); });
}

QA_API QA_BOOL QA_ChannelStop(uint32_t handle) noexcept {
  return run_export<QA_BOOL>(0, [&] { return stop_channel(handle); });
}

QA_API QA_BOOL QA_ChannelPause(uint32_t handle) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    Channel& c = **channel;
    // Record channels may pause while decoding; other decoding channels may not.
    if (c.decoding() && c.kind != ChannelKind::kRecord) return fail(TONIX_ERROR_DECODE);
    uint32_t playing = kStatePlaying;
    // Only a playing channel becomes paused; a stopped or already paused one fails with NOPLAY.
    if (!c.state.compare_exchange_strong(playing, kStatePaused)) return fail(TONIX_ERROR_NOPLAY);
    return {};
  });
}

QA_API uint32_t QA_ChannelIsActive(uint32_t handle) noexcept {
  return run_export<uint32_t>(TONIX_ACTIVE_STOPPED, [&]() -> Result<uint32_t> {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    Channel& c = **channel;
    if (c.decoding()) {
      // Decoding channels report activity from ended alone, except a push channel still holding
      // buffered frames.
      if (!c.ended.load()) return TONIX_ACTIVE_PLAYING;
      if (c.kind == ChannelKind::kPush && c.ring_frames() > 0) return TONIX_ACTIVE_PLAYING;
      return TONIX_ACTIVE_STOPPED;
    }
    // Slides are advanced before the state is read.
    update_slides(c);
    uint32_t state = c.state.load();
    // A playing channel that is stalled reports STALLED instead of PLAYING.
    if (state == kStatePlaying && c.stalled.load()) return TONIX_ACTIVE_STALLED;
    return state;
  });
}

QA_API uint32_t QA_ChannelFlags(uint32_t handle, uint32_t flags, uint32_t mask) noexcept {
  return run_export<uint32_t>(0xFFFFFFFFu, [&]() -> Result<uint32_t> {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    // Only the loop and auto-free bits, and only those also in mask, can change; every other bit
    // is kept.
    const uint32_t changeable = (TONIX_SAMPLE_LOOP | TONIX_STREAM_AUTOFREE) & mask;
    uint32_t current = (*channel)->flags.load();
    uint32_t updated;
    do {
      updated = (current & ~changeable) | (flags & changeable);
    } while (!(*channel)->flags.compare_exchange_weak(current, updated));
    return updated;
  });
}

QA_API QA_BOOL QA_ChannelSetDevice(uint32_t handle, int device) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    Channel& c = **channel;
    if (c.decoding()) return fail(TONIX_ERROR_DECODE);
    // -1 selects device slot 1.
    if (device == -1) device = 1;
    quorvane::MutexLock mix(mix_lock);
    // Negative numbers other than -1 name no slot.
    if (!Devices::instance().slot_open(device)) return fail(TONIX_ERROR_INIT);
    // The channel leaves its old device's list before moving, and rejoins only if playing or
    // paused.
    Devices::instance().remove_playing(c);
    c.device.store(device);
    uint32_t state = c.state.load();
    if (state == kStatePlaying || state == kStatePaused) {
      Devices::instance().add_playing(c);  // a failure leaves it on no list; still a success
    }
    return {};
  });
}

QA_API int QA_ChannelGetDevice(uint32_t handle) noexcept {
  return run_export<int>(-1, [&]() -> Result<int> {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    return (*channel)->device.load();
  });
}

QA_API QA_BOOL QA_ChannelGetInfo(uint32_t handle, QA_ChannelInfo* info) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    if (info == nullptr) return fail(TONIX_ERROR_ILLPARAM);
    const Channel& c = **channel;
    uint32_t flags = c.flags.load();
    bool sixteen_bit_sample = c.kind == ChannelKind::kSample && !(flags & TONIX_SAMPLE_FLOAT);
    *info = QA_ChannelInfo{};
    info->freq = static_cast<uint32_t>(c.rate);
    info->chans = static_cast<uint32_t>(c.channel_count);
    info->flags = flags;
    // 16-bit samples report type 1 and 16 bits; everything else reports 0x10000 and 32 bits.
    info->ctype = sixteen_bit_sample ? 1 : 0x10000;
    info->origres = sixteen_bit_sample ? 16 : 32;
    // Only sample channels report a sample handle; others report 0.
    info->sample = c.kind == ChannelKind::kSample ? c.sample_handle.load() : 0;
    return {};
  });
}

}  // extern "C"
