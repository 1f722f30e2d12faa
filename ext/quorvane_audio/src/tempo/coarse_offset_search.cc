#include "src/tempo/coarse_offset_search.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qa {

namespace {

constexpr int64_t kCoarseStride = 4;
// Candidates are scored in whole groups of this many (a multiple of any
// vector width): a loop whose count is such a multiple is vectorised at -O2
// too, with no scalar remainder.
constexpr int64_t kCoarseGroup = 8;

int64_t coarse_round_up(int64_t value, int64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// The kernel, over `groups` x kCoarseGroup candidates: candidate k's sums
// take the products of taps 0..7 in tap order, the even taps into even[k]
// and the odd ones into odd[k] (`values` and `taps` start at tap 0). Each sum
// is one chain of additions, as in the plain rule.
// The loop runs over the candidates: GCC vectorises it alike at -O2 and -O3
// (a fixed-size loop over a few candidates inside the loop over the taps gets
// fully unrolled at -O3 and vectorised across the taps instead, one shuffle
// per product). Eight taps a pass keep the loads and stores of the sums few
// beside the multiplications.
void add_eight_coarse_taps(float* __restrict even, float* __restrict odd, const float* __restrict values,
                           const float* __restrict taps, int64_t groups) {
  const int64_t candidates = groups * kCoarseGroup;
  const float r0 = taps[0], r1 = taps[1], r2 = taps[2], r3 = taps[3];
  const float r4 = taps[4], r5 = taps[5], r6 = taps[6], r7 = taps[7];
  for (int64_t k = 0; k < candidates; ++k) {
    const float* x = values + k;
    float e = even[k];
    float o = odd[k];
    e += x[0] * r0;
    o += x[1] * r1;
    e += x[2] * r2;
    o += x[3] * r3;
    e += x[4] * r4;
    o += x[5] * r5;
    e += x[6] * r6;
    o += x[7] * r7;
    even[k] = e;
    odd[k] = o;
  }
}

// One tap: sums[k] += values[k] x tap.
void add_coarse_tap(float* __restrict sums, const float* __restrict values, float tap, int64_t groups) {
  const int64_t candidates = groups * kCoarseGroup;
  for (int64_t k = 0; k < candidates; ++k) sums[k] += values[k] * tap;
}

}  // namespace

// The copies are padded to whole groups (the padding stays zero, and the
// scores it yields are never looked at).
CoarseOffsetSearch::CoarseOffsetSearch(int overlap, int search)
    : taps_((overlap + kCoarseStride - 1) / kCoarseStride),
      values_(static_cast<size_t>(coarse_round_up(2 * search / kCoarseStride + 1, kCoarseGroup) + taps_)),
      reference_(static_cast<size_t>(taps_)),
      even_sums_(static_cast<size_t>(coarse_round_up(2 * search / kCoarseStride + 1, kCoarseGroup))),
      odd_sums_(even_sums_.size()) {}

int64_t CoarseOffsetSearch::best_offset(const float* mono, int64_t offset_span, const float* reference) {
  const int64_t candidates = offset_span / kCoarseStride + 1;
  const int64_t groups = (candidates + kCoarseGroup - 1) / kCoarseGroup;
  assert(groups * kCoarseGroup <= static_cast<int64_t>(even_sums_.size()));
  const int64_t values = candidates - 1 + taps_;
  for (int64_t i = 0; i < values; ++i) values_[static_cast<size_t>(i)] = mono[i * kCoarseStride];
  std::fill(values_.begin() + values, values_.end(), 0.0f);
  for (int64_t i = 0; i < taps_; ++i) reference_[static_cast<size_t>(i)] = reference[i * kCoarseStride];

  const float* x = values_.data();
  const float* r = reference_.data();
  float* even = even_sums_.data();
  float* odd = odd_sums_.data();
  std::fill_n(even, groups * kCoarseGroup, 0.0f);
  std::fill_n(odd, groups * kCoarseGroup, 0.0f);
  int64_t i = 0;
  for (; i + 8 <= taps_; i += 8) add_eight_coarse_taps(even, odd, x + i, r + i, groups);
  for (; i + 2 <= taps_; i += 2) {
    add_coarse_tap(even, x + i, r[i], groups);
    add_coarse_tap(odd, x + i + 1, r[i + 1], groups);
  }
  if (i < taps_) add_coarse_tap(even, x + i, r[i], groups);

  // The energy in double, so that the running sum does not drift.
  double energy = 0;
  for (int64_t t = 0; t < taps_; ++t) energy += double{x[t]} * x[t];
  int64_t best = 0;
  double best_score = -1e30;
  for (int64_t k = 0; k < candidates; ++k) {
    const float correlation = even[k] + odd[k];
    const double score = correlation / std::sqrt(1e-9 + std::max(energy, 0.0));
    if (score > best_score) best_score = score, best = k;
    if (k + 1 < candidates) energy += double{x[k + taps_]} * x[k + taps_] - double{x[k]} * x[k];
  }
  return best * kCoarseStride;
}

}  // namespace qa
