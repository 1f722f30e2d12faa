/*
 * Feeds one channel from another, looked up by the id held in `source`. read pulls the source's
 * frames, maps them to this channel's channel count and resamples them to this channel's rate.
 * seek, length and tags pass through to the source, with frame counts scaled between the two
 * rates. The resampler is set up on the first read and again whenever the source's rate changes,
 * and seek resets both it and the end flag.
 */
#include "src/sources/mixer_source.h"

#include <algorithm>

#include "src/core/channel_read.h"
#include "src/dsp/channel_mapping.h"

namespace qa {

// Example: 44100 frames at 44100 give 48000 frames at 48000. The 128-bit product keeps
// source_length * mixer_rate from overflowing, and a negative length or a rate of 0 or less gives
// -1.
int64_t mixer_length(int64_t source_length, int source_rate, int mixer_rate) {
  if (source_length < 0 || source_rate <= 0) return -1;
  return static_cast<int64_t>(static_cast<__int128>(source_length) * mixer_rate / source_rate);
}

int64_t MixerSource::read(Channel& channel, float* out, int64_t frames, bool* ended) {
  *ended = false;
  auto src = find_channel(source.load());
  if (!src) {
    *ended = true;
    return 0;
  }
  const int c = channel.channel_count;
  const int u = src->channel_count;
  if (!resampler_ready_ || resampler_input_rate_ != src->rate) {
    if (!resampler_.setup(c, src->rate, channel.rate)) {
      *ended = true;
      return 0;
    }
    resampler_ready_ = true;
    resampler_input_rate_ = src->rate;
  }
  // At least one input frame is always asked for, even when the resampler needs none for this many
  // output frames.
  const int64_t m = std::max<int64_t>(1, resampler_.required_input(frames));
  if (source_frames_.channels() != u) source_frames_ = FrameBuffer(u);
  if (!source_frames_.reserve(m + 16) || !mapped_.reserve(m + 16)) {
    *ended = true;
    return 0;
  }

  int64_t got = 0;
  if (!source_ended_) {
    ChannelReadResult read = read_channel(*src, source_frames_.data(), m);
    got = read.frames;
    if (read.ended) source_ended_ = true;
  }
  int64_t processed = got;
  if (!source_ended_) {
    // Returning 0 without setting `ended` tells the caller the source has nothing yet, but has not
    // ended.
    if (got == 0) return 0;  // the source has nothing now
  } else {
    // Zeros after the end let the resampler's tail come out.
    std::fill(source_frames_.frame(got), source_frames_.frame(m), 0.0f);
    // The whole request of m frames, zeros included, goes to the resampler so it can hand out what
    // it still holds.
    processed = m;
  }
  map_channels(source_frames_.data(), u, mapped_.data(), c, processed);
  auto progress = resampler_.process(mapped_.data(), processed, out, frames);
  if (!source_ended_) return progress.produced;

  *ended = true;
  if (got == 0) return 0;
  const int64_t source_rate = src->rate == 0 ? 1 : src->rate;
  // Output after the end is capped at the real input scaled to this rate. For example, 441 frames
  // at 44100 give at most 480 frames at 48000. A source rate of 0 is replaced by 1 to avoid
  // dividing by zero.
  const int64_t tail = got * channel.rate / source_rate;
  return std::min(progress.produced, tail);
}

bool MixerSource::seek(Channel& channel, int64_t frame) {
  auto src = find_channel(source.load());
  if (!src || !src->source->has_seek()) return false;
  {
    quorvane::MutexLock guard(src->lock);
    // The target is converted from this channel's frames to the source's frames, and the source's
    // lock is held during its seek.
    const int64_t target = static_cast<int64_t>(static_cast<__int128>(frame) * src->rate / channel.rate);
    if (!src->source->seek(*src, target)) return false;
  }
  // Both end flags are cleared so the next read pulls from the source again instead of feeding
  // zeros.
  src->ended.store(false);
  source_ended_ = false;
  if (resampler_ready_) resampler_.reset();
  return true;
}

int64_t MixerSource::length(Channel& channel) {
  auto src = find_channel(source.load());
  if (!src || !src->source->has_length()) return -1;
  return mixer_length(src->source->length(*src), src->rate, channel.rate);
}

const char* MixerSource::tags(Channel&, uint32_t type) {
  auto src = find_channel(source.load());
  if (!src || !src->source->has_tags()) return nullptr;
  return src->source->tags(*src, type);
}

}  // namespace qa
