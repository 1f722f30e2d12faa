/*
 * Fills one device period. mix_period zeroes the buffer and tries the mix lock; for each playing
 * channel not being destroyed, it updates slides and calls mix_channel, which resamples the
 * channel and adds it into the period. Master volume and a clamp to [-1, 1] follow once the lock
 * is released. mix_channel picks a source rate and keeps one resampler per channel tuned to it. It
 * reads the input the resampler needs from the sample source or the stream's ring, runs effects
 * and the encoder tap on what was read, and sets the channel stalled or stopped on a shortfall.
 */
#include "src/devices/mix_callback.h"

#include <algorithm>
#include <cmath>

#include "src/core/channel.h"
#include "src/core/slide.h"
#include "src/devices/devices.h"
#include "src/dsp/non_finite.h"

namespace qa {
namespace {

// Grows a buffer to `samples` floats; false (and emptied) when it cannot.
bool ensure_capacity(std::vector<float>& buffer, size_t samples) {
  if (buffer.size() >= samples) return true;
  try {
    // Old storage is released before the resize so both never exist at once, and a failed resize
    // leaves the buffer empty.
    std::vector<float>().swap(buffer);
    buffer.resize(samples);
    return true;
  } catch (...) {
    std::vector<float>().swap(buffer);
    return false;
  }
}

bool ring_drained(const Channel& channel) {
  FloatRing* ring = channel.ring_buffer();
  return ring == nullptr || ring->available() == 0;
}

void mix_channel(Channel& channel, const DeviceSlot& slot, float* out, int frames) QUORVANE_REQUIRES(mix_lock) {
  auto& mix = channel.mix;
  const int c = channel.channel_count;

  float rate_attribute = channel.rate_attribute.load(std::memory_order_relaxed);
  int source_rate = channel.rate;
  if (rate_attribute > 0.0f && std::isfinite(rate_attribute)) {
    // The rate attribute is rounded to nearest and capped to fit an int: 44100.4 gives 44100.
    source_rate = static_cast<int>(std::min(rate_attribute + 0.5f, 2.0e9f));
  }
  // A rate of 40, for instance, plays at 100.
  source_rate = std::max(source_rate, 100);

  // A resampler already set for this device rate is only retuned when the source rate changes. Any
  // failure skips the channel this period, with no output and no change of position.
  if (mix.resampler_ready && mix.output_rate == slot.rate) {
    if (mix.input_rate != source_rate && !mix.resampler.set_rates(source_rate, slot.rate)) {
      mix.resampler_ready = false;
      return;
    }
  } else if (!mix.resampler.setup(c, source_rate, slot.rate)) {
    mix.resampler_ready = false;
    return;
  }
  mix.resampler_ready = true;
  mix.input_rate = source_rate;
  mix.output_rate = slot.rate;

  // Mono or stereo on a stereo device is resampled straight into the period.
  const bool straight_to_stereo = slot.channels == 2 && c <= 2;
  // The buffer gets sixteen spare frames beyond what the resampler asks for.
  int64_t wanted = mix.resampler.required_input(frames);
  if (!ensure_capacity(mix.input, static_cast<size_t>((wanted + 16) * c)) ||
      (!straight_to_stereo && !ensure_capacity(mix.output, static_cast<size_t>((int64_t{frames} + 16) * c)))) {
    return;
  }

  int64_t got = 0;
  bool sample_ended = false;
  if (channel.kind == ChannelKind::kSample) {
    got = channel.source->read(channel, mix.input.data(), wanted, &sample_ended);
  } else if (FloatRing* ring = channel.ring_buffer()) {
    got = ring->read(mix.input.data(), wanted);
  }

  if (got < wanted) {
    // Samples end on any shortfall, while streams end only once marked ended with an empty ring
    // and otherwise stall. The tail is zeroed so the resampler still receives the wanted frames.
    bool ended = channel.kind == ChannelKind::kSample || (channel.ended.load() && ring_drained(channel));
    std::fill(mix.input.begin() + got * c, mix.input.begin() + wanted * c, 0.0f);
    if (ended && got == 0) {
      channel.state.store(kStateStopped);
      return;
    }
    if (!ended) channel.stalled.store(true);
  } else {
    channel.stalled.store(false);
  }

  // Effects, the encoder and the position see only the frames really read, not the zeroed tail.
  if (got > 0) {
    for (int i = 0; i < channel.effect_count; ++i) {
      ChannelEffect* effect = channel.effects[static_cast<size_t>(i)];
      if (!effect->bypass.load(std::memory_order_relaxed)) effect->process(mix.input.data(), got, c);
    }
    silence_non_finite(mix.input.data(), got * c);
    if (channel.encoder) channel.encoder->tap(mix.input.data(), got);
    channel.position.fetch_add(got);
  }

  float volume = channel.volume.load(std::memory_order_relaxed);
  float pan = channel.pan.load(std::memory_order_relaxed);
  // Pan lowers only the opposite side: volume 1 with pan -0.5 gives left 1 and right 0.5.
  float left_gain = pan > 0.0f ? volume * (1.0f - pan) : volume;
  float right_gain = pan < 0.0f ? volume * (1.0f + pan) : volume;
  if (straight_to_stereo) {
    mix.resampler.process_adding_to_stereo(mix.input.data(), wanted, out, frames, left_gain, right_gain);
  } else {
    auto progress = mix.resampler.process(mix.input.data(), wanted, mix.output.data(), frames);
    const float* produced = mix.output.data();
    const int device_channels = slot.channels;
    for (int64_t i = 0; i < progress.produced; ++i) {
      float left = produced[i * c];
      // A mono source feeds both sides, and a source with more than two channels gives only its
      // first two; a mono device takes the average.
      float right = c > 1 ? produced[i * c + 1] : left;
      float* frame = out + i * device_channels;
      if (device_channels == 1) {
        frame[0] += (left * left_gain + right * right_gain) * 0.5f;
      } else {
        frame[0] += left * left_gain;
        frame[1] += right * right_gain;
      }
    }
  }

  // Stopping only after the mix lets a final partial read still be heard.
  if (got < wanted) {
    if (channel.kind == ChannelKind::kSample || (channel.ended.load() && ring_drained(channel))) {
      channel.state.store(kStateStopped);
    }
  }
}

}  // namespace

void mix_period(void* user_data, float* samples, int frames) {
  auto& slot = *static_cast<DeviceSlot*>(user_data);
  const int device_channels = slot.channels;
  const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(device_channels);
  std::fill(samples, samples + count, 0.0f);

  // The samples were zeroed first, so a skipped period is silence.
  if (!mix_lock.try_lock()) return;  // a busy period is silent, never late
  for (Channel* channel : slot.playing) {
    if (channel->state.load() != kStatePlaying || channel->destroying.load()) continue;
    if (update_slides(*channel)) continue;  // a volume slide to silence stopped it
    mix_channel(*channel, slot, samples, frames);
  }
  mix_lock.unlock();

  float master = Devices::instance().master_volume();
  if (master != 1.0f) {
    for (size_t i = 0; i < count; ++i) samples[i] *= master;
  }
  // The clamp comes after the master volume: two channels at 1.0 sum to 2.0 and come out as 1.0.
  for (size_t i = 0; i < count; ++i) samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
}

}  // namespace qa
