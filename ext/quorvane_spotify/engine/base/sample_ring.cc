/*
 * Stores the ring as a vector with a head index and a count. append and take split each copy at
 * the end of the storage into two memcpy calls. grow unwraps the contents to index 0 before the
 * storage is replaced.
 */
#include "engine/base/sample_ring.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace qs {

namespace {

// memcpy of nothing may still not be handed a null pointer.
void copy_samples(float* destination, const float* source, size_t count) {
  if (count != 0) std::memcpy(destination, source, count * sizeof(float));
}

}  // namespace

void SampleRing::grow(size_t needed) {
  // Capacity at least doubles: appending 3 to a full ring of 4 grows it to 8, not 7.
  std::vector<float> larger(std::max(needed, storage_.size() * 2));
  // Unwrap into the new storage, oldest first.
  const size_t first = std::min(size_, storage_.size() - head_);
  copy_samples(larger.data(), storage_.data() + head_, first);
  copy_samples(larger.data() + first, storage_.data(), size_ - first);
  storage_ = std::move(larger);
  head_ = 0;
}

void SampleRing::append(std::span<const float> samples) {
  if (samples.empty()) return;
  if (size_ + samples.size() > storage_.size()) grow(size_ + samples.size());
  const size_t capacity = storage_.size();
  // grow returns only with room, so capacity is nonzero here and the modulo is defined.
  const size_t tail = (head_ + size_) % capacity;
  const size_t first = std::min(samples.size(), capacity - tail);
  copy_samples(storage_.data() + tail, samples.data(), first);
  copy_samples(storage_.data(), samples.data() + first, samples.size() - first);
  size_ += samples.size();
}

void SampleRing::take(std::span<float> destination) {
  assert(destination.size() <= size_);
  if (destination.empty()) return;
  const size_t capacity = storage_.size();
  const size_t first = std::min(destination.size(), capacity - head_);
  copy_samples(destination.data(), storage_.data() + head_, first);
  copy_samples(destination.data() + first, storage_.data(), destination.size() - first);
  head_ = (head_ + destination.size()) % capacity;
  size_ -= destination.size();
  // Resetting head_ when the ring is empty keeps the next append unwrapped.
  if (size_ == 0) head_ = 0;
}

void SampleRing::clear() {
  head_ = 0;
  size_ = 0;
}

}  // namespace qs
