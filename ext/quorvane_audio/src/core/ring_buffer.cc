#include "src/core/ring_buffer.h"

#include <algorithm>
#include <new>
#include <utility>

namespace qa {
namespace {

void store_samples(float* dst, const float* src, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    std::atomic_ref<float>(dst[i]).store(src[i], std::memory_order_relaxed);
  }
}

float load_sample(float& sample) { return std::atomic_ref<float>(sample).load(std::memory_order_relaxed); }

// Atomic accesses are never made vector code, nor are their loops unrolled:
// blocks written out at least spare the loop's own work per sample.
template <size_t... k>
void load_block(float* dst, float* src, std::index_sequence<k...>) {
  ((dst[k] = load_sample(src[k])), ...);
}

void load_samples(float* dst, float* src, int64_t count) {
  constexpr size_t kBlock = 8;
  int64_t i = 0;
  for (; i + static_cast<int64_t>(kBlock) <= count; i += kBlock) {
    load_block(dst + i, src + i, std::make_index_sequence<kBlock>());
  }
  for (; i < count; ++i) dst[i] = load_sample(src[i]);
}

}  // namespace

std::unique_ptr<FloatRing> FloatRing::create(int64_t frames, int channels) {
  if (frames <= 0 || channels <= 0 || channels > 64) return nullptr;
  if (frames > kMaxBytes / (int64_t{channels} * int64_t{sizeof(float)})) return nullptr;
  // Left uninitialised: a read returns only frames written before it, and a
  // short sound then touches only the pages it fills.
  std::unique_ptr<float[]> data(new (std::nothrow) float[static_cast<size_t>(frames * channels)]);
  if (!data) return nullptr;
  return std::unique_ptr<FloatRing>(new (std::nothrow) FloatRing(std::move(data), frames, channels));
}

int64_t FloatRing::available() const {
  uint64_t w = write_.load(std::memory_order_acquire);
  uint64_t r = read_.load(std::memory_order_acquire);
  return w > r ? std::min<int64_t>(static_cast<int64_t>(w - r), capacity_) : 0;
}

int64_t FloatRing::space() const { return capacity_ - available(); }

int64_t FloatRing::write(const float* samples, int64_t frames) {
  uint64_t w = write_.load(std::memory_order_relaxed);
  uint64_t r = read_.load(std::memory_order_acquire);
  int64_t free_frames = capacity_ - static_cast<int64_t>(w - r);
  int64_t count = std::clamp<int64_t>(frames, 0, free_frames);
  int64_t start = static_cast<int64_t>(w % static_cast<uint64_t>(capacity_));
  int64_t first = std::min(count, capacity_ - start);
  store_samples(data_.get() + start * channels_, samples, first * channels_);
  store_samples(data_.get(), samples + first * channels_, (count - first) * channels_);
  write_.store(w + static_cast<uint64_t>(count), std::memory_order_release);
  return count;
}

int64_t FloatRing::read(float* samples, int64_t frames) {
  uint64_t w = write_.load(std::memory_order_acquire);
  uint64_t r = read_.load(std::memory_order_acquire);
  // A reset from another thread may have moved the read counter past the
  // write counter loaded above.
  int64_t held = w > r ? std::min<int64_t>(static_cast<int64_t>(w - r), capacity_) : 0;
  int64_t count = std::clamp<int64_t>(frames, 0, held);
  int64_t start = static_cast<int64_t>(r % static_cast<uint64_t>(capacity_));
  int64_t first = std::min(count, capacity_ - start);
  load_samples(samples, data_.get() + start * channels_, first * channels_);
  load_samples(samples + first * channels_, data_.get(), (count - first) * channels_);
  // A reset meanwhile has moved the read counter further: keep it there.
  read_.compare_exchange_strong(r, r + static_cast<uint64_t>(count), std::memory_order_acq_rel);
  return count;
}

void FloatRing::reset() {
  uint64_t r = read_.load(std::memory_order_acquire);
  uint64_t w = write_.load(std::memory_order_acquire);
  while (r < w && !read_.compare_exchange_weak(r, w, std::memory_order_acq_rel)) {
  }
}

}  // namespace qa
