/*
 * Keeps a channel's ring buffer filled from its source on a thread of its own, carrying out seeks,
 * loops and the source's end. start creates the ring and then the thread under the channel lock;
 * stop posts a stop, moves the thread object out under that lock and joins it outside. Other
 * threads reach the running thread only through the channel's decoder request fields and its wake
 * event.
 */
#include "src/core/decoder_thread.h"

#include <algorithm>
#include <new>
#include <vector>

#include "src/core/channel.h"

namespace qa {
namespace {

void run_decoder(Channel& channel) {
  // A twentieth of a second, at least 256 frames: 48000 Hz gives 2400 and 4000 Hz gives 256.
  const int64_t chunk = std::max(256, channel.rate / 20);
  std::vector<float> scratch;
  try {
    scratch.resize(static_cast<size_t>(chunk * channel.channel_count));
  } catch (...) {
    return;
  }
  // start creates the ring before the thread and it is never replaced, so it is set here.
  FloatRing* ring = channel.ring_buffer();
  while (!channel.decoder.stop_requested.load()) {
    if (channel.decoder.seek_requested.load()) {
      quorvane::MutexLock guard(channel.lock);
      int64_t target = channel.decoder.seek_target.load();
      channel.source->seek(channel, target);  // a failure leaves the source where it stood
      // Frames queued from before the seek are dropped; the position takes the target even when
      // the seek fails.
      ring->reset();
      channel.position.store(target);
      channel.ended.store(false);
      channel.decoder.seek_requested.store(false);
    }
    // Sleeps on the wake event when the source has ended or a whole chunk would not fit, so only
    // whole reads are written.
    if (channel.ended.load() || ring->space() < chunk) {
      channel.decoder.wake.wait(20);
      continue;
    }
    uint32_t generation = 0;
    bool ended = false;
    int64_t got = 0;
    {
      quorvane::MutexLock guard(channel.lock);
      // A seek posted since the check above is carried out on the next pass instead of reading
      // past it.
      if (channel.decoder.seek_requested.load()) continue;
      generation = channel.decoder.seek_generation.load();
      got = channel.source->read(channel, scratch.data(), chunk, &ended);
      // A looping source is rewound at once so the ring goes on without a gap; the loop length is
      // taken only from a positive reported length.
      if (ended && (channel.flags.load() & TONIX_SAMPLE_LOOP) && channel.source->has_seek()) {
        int64_t length = channel.source->has_length() ? channel.source->length(channel) : -1;
        if (channel.source->seek(channel, 0)) {
          ended = false;
          if (length > 0) channel.loop_length.store(length);
        }
      }
    }
    if (channel.decoder.seek_generation.load() != generation) continue;  // restarted while reading
    if (got > 0) {
      ring->write(scratch.data(), got);
      // The ended flag is set only after the last frames are in the ring.
      if (ended) channel.ended.store(true);
    } else if (ended) {
      channel.ended.store(true);
    } else {
      // No frames and no end: the source has nothing yet, so it waits briefly.
      channel.decoder.wake.wait(10);
    }
  }
}

}  // namespace

bool start_decoder_thread(Channel& channel) {
  // Under the channel lock, so a destruction that has stopped the thread
  // cannot see a new one started behind it.
  quorvane::MutexLock guard(channel.lock);
  if (channel.destroying.load()) return false;
  if (channel.decoder.running.load()) return true;
  if (!channel.ensure_ring(ring_frames_for(channel.kind, channel.rate))) return false;
  channel.decoder.stop_requested.store(false);
  try {
    channel.decoder_thread = std::thread([&channel] { run_decoder(channel); });
  } catch (...) {
    return false;
  }
  // running is set only once the thread exists, so a failed start leaves it false.
  channel.decoder.running.store(true);
  return true;
}

void stop_decoder_thread(Channel& channel) {
  std::thread decoder;
  {
    quorvane::MutexLock guard(channel.lock);
    if (!channel.decoder.running.load()) return;
    channel.decoder.stop_requested.store(true);
    // Moved out so the join happens without the channel lock, which the thread itself takes.
    decoder = std::move(channel.decoder_thread);
    channel.decoder.running.store(false);
  }
  // Wakes a thread sleeping on the event so it sees the stop soon.
  channel.decoder.wake.signal();
  if (decoder.joinable()) decoder.join();
}

}  // namespace qa
