#include "src/tempo/coarse_offset_search.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qa {

namespace {

constexpr int64_t kCoarseStride = 4;
// Candidates scored together: their sums stay in registers across the taps,
// and the fixed-size body is what the compiler turns into vector operations.
constexpr int64_t kBlock = 8;

int64_t round_up(int64_t value, int64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

// The copies are padded to whole blocks (the padding stays zero, and the
// scores it yields are never looked at).
CoarseOffsetSearch::CoarseOffsetSearch(int overlap, int search)
    : taps_((overlap + kCoarseStride - 1) / kCoarseStride),
      values_(static_cast<size_t>(round_up(2 * search / kCoarseStride + 1, kBlock) + taps_)),
      reference_(static_cast<size_t>(taps_)),
      correlation_(static_cast<size_t>(round_up(2 * search / kCoarseStride + 1, kBlock))) {}

int64_t CoarseOffsetSearch::best_offset(const float* mono, int64_t offset_span, const float* reference) {
  const int64_t candidates = offset_span / kCoarseStride + 1;
  assert(round_up(candidates, kBlock) <= static_cast<int64_t>(correlation_.size()));
  const int64_t values = candidates - 1 + taps_;
  for (int64_t i = 0; i < values; ++i) values_[static_cast<size_t>(i)] = mono[i * kCoarseStride];
  std::fill(values_.begin() + values, values_.end(), 0.0f);
  for (int64_t i = 0; i < taps_; ++i) reference_[static_cast<size_t>(i)] = reference[i * kCoarseStride];

  const float* x = values_.data();
  const float* r = reference_.data();
  for (int64_t first = 0; first < candidates; first += kBlock) {
    // Even and odd taps in sums of their own: two chains of additions that
    // do not wait for each other.
    float even[kBlock] = {};
    float odd[kBlock] = {};
    int64_t i = 0;
    for (; i + 1 < taps_; i += 2) {
      const float* window = x + first + i;
      for (int64_t j = 0; j < kBlock; ++j) even[j] += window[j] * r[i];
      for (int64_t j = 0; j < kBlock; ++j) odd[j] += window[j + 1] * r[i + 1];
    }
    if (i < taps_) {
      for (int64_t j = 0; j < kBlock; ++j) even[j] += x[first + i + j] * r[i];
    }
    for (int64_t j = 0; j < kBlock; ++j) correlation_[static_cast<size_t>(first + j)] = even[j] + odd[j];
  }
  const float* correlation = correlation_.data();

  // The energy in double, so that the running sum does not drift.
  double energy = 0;
  for (int64_t i = 0; i < taps_; ++i) energy += double{x[i]} * x[i];
  int64_t best = 0;
  double best_score = -1e30;
  for (int64_t k = 0; k < candidates; ++k) {
    const double score = correlation[k] / std::sqrt(1e-9 + std::max(energy, 0.0));
    if (score > best_score) best_score = score, best = k;
    if (k + 1 < candidates) energy += double{x[k + taps_]} * x[k + taps_] - double{x[k]} * x[k];
  }
  return best * kCoarseStride;
}

}  // namespace qa
