// The push stream exports: a channel that plays or yields what the caller
// appends with QA_StreamPutData.
#include <algorithm>
#include <cstdint>

#include "src/devices/channel_lifecycle.h"
#include "src/devices/devices.h"
#include "src/exports/export_guard.h"
#include "src/sources/push_stream.h"

namespace qa {

namespace {

// Only the push and dummy procedures are accepted, and a dummy stream is marked with the no-data
// attribute. The ring is sized from the new channel's rate, and a failed allocation destroys the
// channel so no handle is left behind.
Result<uint32_t> create_push_stream(uint32_t rate, uint32_t channels, uint32_t flags, void* procedure) {
  run_auto_free_sweep();
  Devices::instance().setup_contexts();
  if (procedure != STREAMPROC_PUSH && procedure != STREAMPROC_DUMMY) return fail(TONIX_ERROR_NOTAVAIL);
  auto channel = create_channel(ChannelKind::kPush, rate, channels, flags, std::make_unique<PushSource>());
  if (!channel) return fail(channel.error());
  Channel& c = **channel;
  if (procedure == STREAMPROC_DUMMY) c.stored_attributes[kAttributeNoData].store(1.0f);
  if (!c.ensure_ring(ring_frames_for(ChannelKind::kPush, c.rate))) {
    destroy_channel(*channel);
    return fail(TONIX_ERROR_MEM);
  }
  return c.handle();
}

Result<int> put_data(uint32_t handle, const void* data, uint32_t length) {
  auto channel = find_channel(handle);
  if (!channel) return fail(TONIX_ERROR_HANDLE);
  Channel& c = *channel;
  if (c.kind != ChannelKind::kPush) return fail(TONIX_ERROR_NOTAVAIL);
  // The END bit of `length` is a flag, not part of the byte count; a call with only that bit set
  // marks the end even on a stream that has already ended.
  const uint32_t bytes = length & ~TONIX_STREAMPROC_END;
  if (bytes != 0 && c.ended.load()) return fail(TONIX_ERROR_ENDED);
  const uint32_t flags = c.flags.load();
  const int frame_bytes = interface_frame_bytes(flags, c.channel_count);
  FloatRing* ring = c.ring_buffer();
  // Null data or less than one frame appends nothing, and the division drops a trailing partial
  // frame: 20 bytes at 8 bytes a frame queue 2 frames and ignore 4 bytes.
  if (data != nullptr && bytes >= static_cast<uint32_t>(frame_bytes)) {
    int64_t frames = bytes / static_cast<uint32_t>(frame_bytes);
    const auto* input = static_cast<const unsigned char*>(data);
    constexpr int64_t kPieceSamples = 4096;
    float piece[kPieceSamples];
    // Whole frames per stack piece: with 6 channels that is 682 frames, 4092 of the 4096 samples.
    const int64_t piece_frames = kPieceSamples / c.channel_count;
    while (frames > 0) {
      int64_t count = std::min(frames, piece_frames);
      interface_samples_to_float(input, flags, piece, count * c.channel_count);
      // A missing ring counts as nothing written, so it fails like a full one.
      int64_t written = ring == nullptr ? 0 : ring->write(piece, count);
      if (written < count) return fail(TONIX_ERROR_MEM);  // full: what fitted stays queued
      input += count * frame_bytes;
      frames -= count;
    }
  }
  if (length & TONIX_STREAMPROC_END) c.ended.store(true);
  // The answer is what is now queued, in the caller's format: queued frames times interface frame
  // bytes.
  return static_cast<int>(c.ring_frames() * frame_bytes);
}

}  // namespace
}  // namespace qa

using namespace qa;

extern "C" {

QA_API uint32_t QA_StreamCreate(uint32_t rate, uint32_t channels, uint32_t flags, void* procedure,
                                void* user_data) noexcept {
  return run_export<uint32_t>(0, [&] { return create_push_stream(rate, channels, flags, procedure); });
}

QA_API int QA_StreamPutData(uint32_t handle, const void* data, uint32_t length) noexcept {
  return run_export<int>(-1, [&] { return put_data(handle, data, length); });
}

}  // extern "C"
