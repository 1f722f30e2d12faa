/*
 * Builds and tears down the channel record, creates its ring buffer on first need, sizes rings by
 * channel kind, and looks up channels by handle while hiding those being destroyed.
 */
#include "src/core/channel.h"

namespace qa {

Channel::Channel(ChannelKind kind_, int rate_, int channel_count_, uint32_t flags_,
                 std::unique_ptr<ChannelSource> source_)
    : kind(kind_), rate(rate_), channel_count(channel_count_), source(std::move(source_)), flags(flags_) {}

Channel::~Channel() {
  // The decoder thread uses this channel, so it is joined before the members go; the ring is owned
  // through the raw atomic pointer.
  if (decoder_thread.joinable()) decoder_thread.join();
  delete ring_.load();
}

bool Channel::ensure_ring(int64_t frames) {
  if (ring_buffer() != nullptr) return true;
  std::unique_ptr<FloatRing> ring = FloatRing::create(frames, channel_count);
  if (!ring) return false;
  FloatRing* expected = nullptr;
  // When two threads race, only the winner's exchange hands ownership over and the loser's
  // unique_ptr frees its copy; either way a ring exists.
  if (ring_.compare_exchange_strong(expected, ring.get(), std::memory_order_acq_rel)) ring.release();
  return true;
}

int64_t Channel::ring_frames() const {
  FloatRing* ring = ring_buffer();
  return ring == nullptr ? 0 : ring->available();
}

int64_t ring_frames_for(ChannelKind kind, int rate) {
  int64_t frames = 0;
  switch (kind) {
    // A 48000 Hz stream gets 48000 * 30 / 10 = 144000 frames.
    case ChannelKind::kStream: frames = int64_t{rate} * 30 / 10; break;
    case ChannelKind::kMixer:
    case ChannelKind::kTempo: frames = int64_t{rate} * 5 / 10; break;
    case ChannelKind::kPush: frames = int64_t{rate} * 5; break;
    case ChannelKind::kRecord: frames = int64_t{rate} * 50 / 10; break;
    case ChannelKind::kSample: return 0;
  }
  // An 8000 Hz mixer would get 4000 frames, so it is raised to 4096.
  return frames < 4097 ? 4096 : frames;
}

std::shared_ptr<Channel> find_channel(uint32_t handle) {
  auto channel = HandleTable::instance().find_as<Channel>(handle, HandleType::kChannel);
  // A channel marked as destroying counts as already gone.
  if (channel && channel->destroying.load()) return nullptr;
  return channel;
}

Result<std::shared_ptr<Channel>> lookup_channel(uint32_t handle) {
  auto channel = find_channel(handle);
  if (!channel) return fail(TONIX_ERROR_HANDLE);
  return channel;
}

}  // namespace qa
