// A growable buffer of interleaved float frames that keeps its storage
// between uses (tempo and mixer working buffers).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qa {

class FrameBuffer {
 public:
  explicit FrameBuffer(int channels) : channels_(channels) {}

  int channels() const { return channels_; }
  int64_t held() const { return held_; }
  float* data() { return samples_.data(); }
  const float* data() const { return samples_.data(); }
  float* frame(int64_t index) { return samples_.data() + index * channels_; }
  const float* frame(int64_t index) const { return samples_.data() + index * channels_; }

  // Room for `frames` frames in all; false when it cannot grow.
  bool reserve(int64_t frames) {
    const auto samples = static_cast<size_t>(frames * channels_);
    if (samples <= samples_.size()) return true;
    try {
      samples_.resize(std::max(samples, samples_.size() * 3 / 2));
      return true;
    } catch (...) {
      return false;
    }
  }
  // The `frames` frames after those held, made room for; null when it cannot grow.
  float* tail(int64_t frames) { return reserve(held_ + frames) ? frame(held_) : nullptr; }
  void commit(int64_t frames) { held_ += frames; }
  void drop_front(int64_t frames) {
    frames = std::min(frames, held_);
    std::memmove(samples_.data(), frame(frames), static_cast<size_t>((held_ - frames) * channels_) * sizeof(float));
    held_ -= frames;
  }
  void clear() { held_ = 0; }

 private:
  int channels_;
  int64_t held_ = 0;
  std::vector<float> samples_;
};

}  // namespace qa
