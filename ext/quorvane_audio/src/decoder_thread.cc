/*
 * Fills a channel's ring from its source on a thread of its own. Each round handles any pending
 * seek and sleeps while the ring lacks room or the stream has ended. Otherwise it reads one chunk
 * under the channel lock and writes it to the ring after unlocking. Start and stop reach the loop
 * through stop_requested, decoder_running and the wake event.
 */
#include "decoder_thread.h"

#include <algorithm>
#include <new>
#include <vector>

#include "channel.h"

namespace qa {
namespace {

void run_decoder(Channel& channel) {
  // A chunk is a twentieth of a second and at least 256 frames: at 44100 Hz it is 2205 frames.
  const int64_t chunk = std::max(256, channel.rate / 20);
  std::vector<float> scratch;
  try {
    scratch.resize(static_cast<size_t>(chunk * channel.channel_count));
  } catch (...) {
    return;
  }
  FloatRing* ring = channel.ring_buffer();
  while (!channel.stop_requested.load()) {
    if (channel.seek_requested.load()) {
      std::lock_guard guard(channel.lock);
      int64_t target = channel.seek_target.load();
      channel.source->seek(channel, target);  // a failure leaves the source where it stood
      // Frames decoded before the seek are dropped, so playback resumes at the target.
      ring->reset();
      channel.position.store(target);
      channel.ended.store(false);
      channel.seek_requested.store(false);
    }
    if (channel.ended.load() || ring->space() < chunk) {
      channel.wake.wait(20);
      continue;
    }
    std::unique_lock guard(channel.lock);
    if (channel.seek_requested.load()) continue;
    uint32_t generation = channel.seek_generation.load();
    bool ended = false;
    int64_t got = channel.source->read(channel, scratch.data(), chunk, &ended);
    // A looping source that can seek restarts at frame 0 instead of ending. Its length, when
    // known, is recorded as the loop length.
    if (ended && (channel.flags.load() & TONIX_SAMPLE_LOOP) && channel.source->has_seek()) {
      int64_t length = channel.source->has_length() ? channel.source->length(channel) : -1;
      if (channel.source->seek(channel, 0)) {
        ended = false;
        if (length > 0) channel.loop_length.store(length);
      }
    }
    guard.unlock();
    if (channel.seek_generation.load() != generation) continue;  // restarted while reading
    if (got > 0) {
      ring->write(scratch.data(), got);
      if (ended) channel.ended.store(true);
    } else if (ended) {
      channel.ended.store(true);
    } else {
      channel.wake.wait(10);
    }
  }
}

}  // namespace

bool start_decoder_thread(Channel& channel) {
  // Under the channel lock, so a destruction that has stopped the thread
  // cannot see a new one started behind it.
  std::lock_guard guard(channel.lock);
  if (channel.destroying.load()) return false;
  if (channel.decoder_running.load()) return true;
  if (!channel.ensure_ring(ring_frames_for(channel.kind, channel.rate))) return false;
  channel.stop_requested.store(false);
  try {
    channel.decoder = std::thread([&channel] { run_decoder(channel); });
  } catch (...) {
    return false;
  }
  channel.decoder_running.store(true);
  return true;
}

void stop_decoder_thread(Channel& channel) {
  std::thread decoder;
  {
    std::lock_guard guard(channel.lock);
    if (!channel.decoder_running.load()) return;
    channel.stop_requested.store(true);
    decoder = std::move(channel.decoder);
    channel.decoder_running.store(false);
  }
  // Signalled after the lock is left, so a loop sleeping in wake.wait sees the stop at once. The
  // join also runs outside the lock, because the loop takes that lock every round.
  channel.wake.signal();
  if (decoder.joinable()) decoder.join();
}

}  // namespace qa
