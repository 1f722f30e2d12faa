/*
 * Produces the tempo channel's frames by running its source channel through a WSOLA stretcher and
 * a linear resampler, in one of two orders. Each read takes the tempo, pitch and tempo-rate
 * attributes afresh and turns them into TempoFactors. It then updates the resampler ratio and,
 * while the stretcher has not yet emitted a window, may swap the order. The stretcher pulls its
 * input back through pull(), which reads the source directly (mapped down to at most two channels)
 * or through the resampler when resampling comes first. A seek moves the source and clears the
 * stretcher, the resampler and both buffers together.
 */
#include "src/tempo/tempo_source.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "src/core/channel_read.h"
#include "src/dsp/channel_mapping.h"

namespace qa {
namespace {

// Frames asked for at once, before and after the stretch: a high ratio
// (tempo rate and pitch) needs many source frames per output frame, and
// costs time, not memory.
constexpr int64_t kMaxStretchedFrames = 32768;

}  // namespace

// Worked example: pitch 12 and tempo 0 give pitch 2, stretch 0.5 and, with tempo rate 0, ratio 2.
// The stretch doubles the length and the resampler halves it again, so only the frequency changes.
TempoFactors TempoFactors::from(double tempo, double pitch_semitones, double tempo_rate, int rate) {
  TempoFactors f;
  f.pitch = std::pow(2.0, pitch_semitones / 12);
  f.ratio = f.pitch * (tempo_rate > 0 ? tempo_rate / rate : 1.0);
  f.stretch = (1 + tempo / 100) / f.pitch;
  return f;
}

// Pitch is left out because its stretch and ratio cancel. For example, 48000 frames at tempo 100
// give divisor 2 and 24000 frames, while tempo -100 gives divisor 0 and so -1; the negated test
// also rejects a NaN divisor.
int64_t tempo_length(int64_t source_length, double tempo, double tempo_rate, int rate) {
  const double divisor = (1 + tempo / 100) * (tempo_rate > 0 ? tempo_rate / rate : 1.0);
  if (source_length < 0 || !(divisor > 0)) return -1;
  const double frames = static_cast<double>(source_length) / divisor;
  // This negated test also rejects NaN and infinity, and the cast then truncates toward zero.
  if (!(frames < 0x1p63)) return -1;  // beyond any count
  return static_cast<int64_t>(frames);
}

TempoSource::TempoSource(uint32_t source, int rate, int source_channels)
    : source_(source),
      source_channels_(source_channels),
      channels_(std::min(source_channels, 2)),
      stretcher_(rate, channels_),
      stretched_(channels_),
      resampler_input_(channels_),
      source_frames_(source_channels) {}

FrameSource::Pull TempoSource::pull(float* out, int64_t frames) {
  return resampling_first_ ? pull_resampled(out, frames) : pull_source(out, frames);
}

FrameSource::Pull TempoSource::pull_source(float* out, int64_t frames) {
  Pull result;
  auto source = find_channel(source_);
  if (!source) {
    result.ended = result.gone = true;
    return result;
  }
  float* in = out;
  if (source_channels_ != channels_) {
    // A failed reserve returns zero frames without ending, which both callers treat as a stall.
    if (!source_frames_.reserve(frames)) return result;
    in = source_frames_.data();
  }
  ChannelReadResult read = read_channel(*source, in, frames);
  if (in != out) map_channels(in, source_channels_, out, channels_, read.frames);
  result.frames = read.frames;
  result.ended = read.ended;
  return result;
}

// Reports the end only once the resampler has made all it can of the source.
FrameSource::Pull TempoSource::pull_resampled(float* out, int64_t frames) {
  Pull result;
  while (result.frames < frames) {
    const int64_t wanted = frames - result.frames;
    // The cap bounds the buffer however high the ratio is; the loop fetches the rest in further
    // rounds.
    const int64_t missing =
        std::min(resampler_.required_input(wanted) - resampler_input_.held(), kMaxStretchedFrames);
    Pull read;
    if (missing > 0) {
      float* tail = resampler_input_.tail(missing);
      if (tail == nullptr) break;
      read = pull_source(tail, missing);
      resampler_input_.commit(read.frames);
    }
    auto progress = resampler_.process(resampler_input_.data(), resampler_input_.held(),
                                       out + result.frames * channels_, wanted);
    resampler_input_.drop_front(progress.consumed);
    result.frames += progress.produced;
    if (read.gone) {
      result.ended = result.gone = true;
      break;
    }
    // After a pull, a short read means the source has no more for now; without a pull, a resampler
    // that produced nothing cannot go on. The end is reported only if the source ended and the
    // request was left short.
    if (missing > 0 ? read.frames < missing : progress.produced == 0) {
      result.ended = read.ended && result.frames < frames;
      break;
    }
  }
  return result;
}

int64_t TempoSource::read(Channel& channel, float* out, int64_t frames, bool* ended) {
  *ended = false;
  const TempoFactors f = TempoFactors::from(channel.tempo.load(), channel.pitch.load(), channel.tempo_rate.load(),
                                            channel.rate);
  if (!resampler_ready_) {
    // The resampler converts the rate to itself and gets the pitch and tempo-rate change only
    // through its ratio. A failed setup ends the channel at once.
    if (!resampler_.setup(channels_, channel.rate, channel.rate) || !resampler_.set_ratio(f.ratio)) {
      *ended = true;
      return 0;
    }
    resampler_ready_ = true;
    ratio_ = f.ratio;
  } else if (std::fabs(f.ratio - ratio_) > 1e-9 && resampler_.set_ratio(f.ratio)) {
    ratio_ = f.ratio;
  }
  // The new ratio is already applied even when no frames are asked for.
  if (frames < 1) return 0;
  // Once the stretcher holds frames of one side, the order stays until a seek.
  if ((f.ratio > 1) != resampling_first_ && stretcher_.before_first_window()) switch_order();
  return resampling_first_ ? read_resampling_first(f, out, frames, ended)
                           : read_stretching_first(f, out, frames, ended);
}

// Before the first window only source frames wait, in one buffer or the
// other: the other order takes them over, and the resampler keeps its phase.
void TempoSource::switch_order() {
  if (resampling_first_) {
    assert(stretched_.held() == 0);  // pass-through emits no more than it is asked for
  } else {
    assert(resampler_input_.held() == 0);
  }
  std::swap(stretched_, resampler_input_);
  resampling_first_ = !resampling_first_;
}

int64_t TempoSource::read_stretching_first(const TempoFactors& f, float* out, int64_t frames, bool* ended) {
  int64_t produced = 0;
  while (produced < frames) {
    // Asking for at least one frame keeps the stretcher working when the resampler reports needing
    // none, and the cap limits the size of one fill.
    const int64_t needed = std::clamp<int64_t>(resampler_.required_input(frames - produced), 1, kMaxStretchedFrames);
    stretcher_.fill(f.stretch, *this, stretched_, needed);
    if (stretched_.held() == 0) {
      *ended = stretcher_.finished();
      return produced;
    }
    auto progress = resampler_.process(stretched_.data(), stretched_.held(), out + produced * channels_,
                                       frames - produced);
    stretched_.drop_front(progress.consumed);
    produced += progress.produced;
    if (progress.produced == 0) {
      if (stretcher_.finished()) {
        *ended = true;
        return produced;
      }
      // No output and no input consumed means the input has stalled, as with a push source waiting
      // for data. Returning avoids spinning; input consumed without output loops again.
      if (progress.consumed == 0) return produced;
    }
  }
  return produced;
}

int64_t TempoSource::read_resampling_first(const TempoFactors& f, float* out, int64_t frames, bool* ended) {
  int64_t produced = 0;
  while (produced < frames) {
    stretcher_.fill(f.stretch, *this, stretched_, std::min(frames - produced, kMaxStretchedFrames));
    if (stretched_.held() == 0) {
      *ended = stretcher_.finished();
      return produced;
    }
    // The stretcher emits whole overlaps of L frames, so it can hold more than was asked for; the
    // surplus stays in stretched_ for the next read.
    const int64_t taken = std::min(stretched_.held(), frames - produced);
    std::copy(stretched_.data(), stretched_.frame(taken), out + produced * channels_);
    stretched_.drop_front(taken);
    produced += taken;
  }
  return produced;
}

bool TempoSource::seek(Channel& channel, int64_t frame) {
  auto source = find_channel(source_);
  if (!source) return false;
  // A push source has no position: its buffered data is discarded and `frame` is not used.
  if (source->kind == ChannelKind::kPush) {
    if (FloatRing* ring = source->ring_buffer()) ring->reset();
    source->ended.store(false);
  } else {
    quorvane::MutexLock guard(source->lock);
    if (!source->source->seek(*source, frame)) return false;
    source->ended.store(false);
    source->position.store(frame);
  }
  // Tempo state is cleared only after the source seek succeeded, so a failed seek leaves playback
  // as it was; the next step starts a fresh first segment.
  stretcher_.reset();
  stretched_.clear();
  resampler_input_.clear();
  if (resampler_ready_) resampler_.reset();
  return true;
}

int64_t TempoSource::length(Channel& channel) {
  auto source = find_channel(source_);
  if (!source || !source->source->has_length()) return -1;
  // The current attributes are used, so the reported length changes when tempo or tempo rate is
  // set.
  return tempo_length(source->source->length(*source), channel.tempo.load(), channel.tempo_rate.load(),
                      channel.rate);
}

const char* TempoSource::tags(Channel&, uint32_t type) {
  auto source = find_channel(source_);
  if (!source || !source->source->has_tags()) return nullptr;
  return source->source->tags(*source, type);
}

}  // namespace qa
