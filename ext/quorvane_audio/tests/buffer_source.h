// A decoding channel over samples held in memory, with seek and length:
// the source that tempo, mixer and effect tests and benchmarks read through.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "src/core/channel.h"
#include "src/core/channel_read.h"
#include "src/devices/channel_lifecycle.h"

namespace qa::testing {

class BufferSource final : public ChannelSource {
 public:
  BufferSource(std::vector<float> samples, int channels, bool endless = false)
      : samples_(std::move(samples)), channels_(channels), endless_(endless) {}

  int64_t read(Channel&, float* out, int64_t frames, bool* ended) override {
    const int64_t total = static_cast<int64_t>(samples_.size()) / channels_;
    int64_t got = 0;
    while (got < frames) {
      if (position_ >= total) {
        if (!endless_) break;
        position_ = 0;
      }
      const int64_t count = std::min(frames - got, total - position_);
      std::copy_n(samples_.begin() + position_ * channels_, count * channels_, out + got * channels_);
      got += count;
      position_ += count;
    }
    *ended = !endless_ && position_ >= total;
    return got;
  }
  bool has_seek() const override { return true; }
  bool seek(Channel&, int64_t frame) override {
    if (frame < 0 || frame > static_cast<int64_t>(samples_.size()) / channels_) return false;
    position_ = frame;
    return true;
  }
  bool has_length() const override { return !endless_; }
  int64_t length(Channel&) override { return static_cast<int64_t>(samples_.size()) / channels_; }

  int64_t position() const { return position_; }

 private:
  std::vector<float> samples_;
  int channels_;
  bool endless_;
  int64_t position_ = 0;
};

// A decoding float channel over `samples` (null when it cannot be made).
inline std::shared_ptr<Channel> buffer_channel(int rate, int channels, std::vector<float> samples,
                                               bool endless = false) {
  auto channel = create_channel(ChannelKind::kStream, rate, channels, TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT,
                                std::make_unique<BufferSource>(std::move(samples), channels, endless));
  return channel ? *channel : nullptr;
}

// `frames` frames of a sine on every channel.
inline std::vector<float> sine_frames(double frequency, int rate, int64_t frames, int channels,
                                      double amplitude = 0.5) {
  std::vector<float> out(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i) {
    const auto value = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
    for (int ch = 0; ch < channels; ++ch) out[static_cast<size_t>(i * channels + ch)] = value;
  }
  return out;
}

// Frequency of one channel from its rising zero crossings.
inline double zero_crossing_frequency(const std::vector<float>& samples, int channels, int rate, int channel = 0) {
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  size_t first = 0, last = 0, count = 0;
  for (size_t i = 1; i < frames; ++i) {
    if (samples[(i - 1) * channels + channel] < 0 && samples[i * channels + channel] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  if (count < 2) return 0;
  return static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

// Reads a decoding channel in device-sized pieces until its end (bounded);
// `ended` tells whether the end was reached.
inline std::vector<float> read_to_end(Channel& channel, bool* ended = nullptr) {
  std::vector<float> all;
  std::vector<float> piece(static_cast<size_t>(480 * channel.channel_count));
  for (int i = 0; i < 100000; ++i) {
    ChannelReadResult read = read_channel(channel, piece.data(), 480);
    all.insert(all.end(), piece.begin(), piece.begin() + read.frames * channel.channel_count);
    if (read.ended) {
      if (ended) *ended = true;
      return all;
    }
    if (read.frames == 0) break;
  }
  if (ended) *ended = false;
  return all;
}

}  // namespace qa::testing
