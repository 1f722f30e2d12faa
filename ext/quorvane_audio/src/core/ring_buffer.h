// Single-producer single-consumer ring of interleaved float frames.
//
// Read and write positions are monotonic 64-bit frame counters, so the ring
// holds exactly its capacity (no slot is kept free). reset() may come from a
// third thread while both ends run: it moves the read counter up to the write
// counter and never moves it back; a read that overlaps a reset may return
// stale frames but never more than the ring holds. Samples are copied with
// relaxed atomic accesses because a reset lets the producer refill a region
// that a reader may still be copying.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace qa {

class FloatRing {
 public:
  // Rings above this size are refused rather than attempted.
  static constexpr int64_t kMaxBytes = int64_t{1} << 31;

  // Null when the size is not positive, too large, or cannot be allocated.
  static std::unique_ptr<FloatRing> create(int64_t frames, int channels);

  int channels() const { return channels_; }
  int64_t capacity() const { return capacity_; }
  // Frames that a read would return now.
  int64_t available() const;
  // Frames that a write would accept now.
  int64_t space() const;

  // Producer side: copies up to `frames` frames; returns the frames written.
  int64_t write(const float* samples, int64_t frames);
  // Consumer side: copies up to `frames` frames; returns the frames read.
  int64_t read(float* samples, int64_t frames);
  // Any thread: drops every frame written so far.
  void reset();

 private:
  FloatRing(std::unique_ptr<float[]> data, int64_t capacity, int channels)
      : data_(std::move(data)), capacity_(capacity), channels_(channels) {}

  std::unique_ptr<float[]> data_;
  const int64_t capacity_;
  const int channels_;
  alignas(64) std::atomic<uint64_t> write_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
};

}  // namespace qa
