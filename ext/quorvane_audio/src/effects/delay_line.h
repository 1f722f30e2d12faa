// Per-channel circular delay lines sharing one write index, read between
// samples by linear interpolation (chorus and echo).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qa {

class DelayLines {
 public:
  DelayLines(int channels, int64_t length)
      : length_(length), samples_(static_cast<size_t>(channels * length), 0.0f) {}

  int64_t length() const { return length_; }

  // The value `delay` samples behind the write index; 1 <= delay <= length - 2.
  float tap(int channel, double delay) const {
    double position = static_cast<double>(write_) - delay;
    if (position < 0) position += static_cast<double>(length_);
    const auto whole = static_cast<int64_t>(position);
    const double fraction = position - static_cast<double>(whole);
    const float* line = samples_.data() + channel * length_;
    const float a = line[whole % length_];
    const float b = line[(whole + 1) % length_];
    return static_cast<float>(a + (b - a) * fraction);
  }
  void write(int channel, float value) { samples_[static_cast<size_t>(channel * length_ + write_)] = value; }
  void advance() { write_ = write_ + 1 == length_ ? 0 : write_ + 1; }

 private:
  int64_t length_;
  int64_t write_ = 0;
  std::vector<float> samples_;
};

}  // namespace qa
