// A first-in first-out ring of 32-bit float samples whose storage grows on
// demand and is never given back. Not thread-safe: PcmFeed guards it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace qs {

class SampleRing {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Appends the samples in order, growing the storage when needed.
  void append(std::span<const float> samples);

  // Moves the oldest samples.size() samples into `destination` (at most size()).
  void take(std::span<float> destination);

  void clear();

 private:
  void grow(size_t needed);

  std::vector<float> storage_;
  size_t head_ = 0;  // index of the oldest sample
  size_t size_ = 0;
};

}  // namespace qs
