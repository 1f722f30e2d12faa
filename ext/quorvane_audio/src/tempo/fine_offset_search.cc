#include "src/tempo/fine_offset_search.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qa {

namespace {

constexpr int64_t kFineStride = 2;
// Candidates are scored in whole groups of this many (a vector's width): a
// loop whose count is such a multiple is vectorised at -O2 too.
constexpr int64_t kFineGroup = 4;
static_assert(FineOffsetSearch::kMaxCandidates % kFineGroup == 0);

// The kernel, over `groups` x kFineGroup candidates: candidate k's
// correlation and energy take taps 0..7 in tap order (candidate k's tap t is
// values[k + 2t]). Each sum is one chain of additions, as in the plain rule.
// The loop runs over the candidates: GCC vectorises it alike at -O2 and -O3
// (a fixed-size loop over the candidates inside the loop over the taps gets
// fully unrolled at -O3 and vectorised across the taps instead, one shuffle
// per product). Its count is not a constant, so that it stays a loop; eight
// taps a pass keep the sums' trips through memory few beside their chains.
void add_eight_fine_taps(float* __restrict correlation, float* __restrict energy, const float* __restrict values,
                         const float* __restrict taps, int64_t groups) {
  const int64_t candidates = groups * kFineGroup;
  const float r0 = taps[0], r1 = taps[1], r2 = taps[2], r3 = taps[3];
  const float r4 = taps[4], r5 = taps[5], r6 = taps[6], r7 = taps[7];
  for (int64_t k = 0; k < candidates; ++k) {
    const float* x = values + k;
    float c = correlation[k];
    float e = energy[k];
    c += x[0] * r0, e += x[0] * x[0];
    c += x[2] * r1, e += x[2] * x[2];
    c += x[4] * r2, e += x[4] * x[4];
    c += x[6] * r3, e += x[6] * x[6];
    c += x[8] * r4, e += x[8] * x[8];
    c += x[10] * r5, e += x[10] * x[10];
    c += x[12] * r6, e += x[12] * x[12];
    c += x[14] * r7, e += x[14] * x[14];
    correlation[k] = c;
    energy[k] = e;
  }
}

void add_fine_tap(float* __restrict correlation, float* __restrict energy, const float* __restrict values, float tap,
                  int64_t groups) {
  const int64_t candidates = groups * kFineGroup;
  for (int64_t k = 0; k < candidates; ++k) {
    correlation[k] += values[k] * tap;
    energy[k] += values[k] * values[k];
  }
}

}  // namespace

// The copy of the values is padded for the most candidates (the padding
// stays zero, and the scores it yields are never looked at).
FineOffsetSearch::FineOffsetSearch(int overlap)
    : taps_((overlap + kFineStride - 1) / kFineStride),
      values_(static_cast<size_t>(kFineStride * (taps_ - 1) + kMaxCandidates)),
      reference_(static_cast<size_t>(taps_)) {}

int64_t FineOffsetSearch::best_offset(const float* mono, int64_t candidates, const float* reference) {
  assert(candidates >= 1 && candidates <= kMaxCandidates);
  const int64_t values = candidates + kFineStride * (taps_ - 1);
  std::copy(mono, mono + values, values_.begin());
  std::fill(values_.begin() + values, values_.end(), 0.0f);
  for (int64_t i = 0; i < taps_; ++i) reference_[static_cast<size_t>(i)] = reference[i * kFineStride];

  const int64_t groups = (candidates + kFineGroup - 1) / kFineGroup;
  float correlation[kMaxCandidates] = {};
  float energy[kMaxCandidates] = {};
  const float* x = values_.data();
  const float* r = reference_.data();
  int64_t i = 0;
  for (; i + 8 <= taps_; i += 8) add_eight_fine_taps(correlation, energy, x + i * kFineStride, r + i, groups);
  for (; i < taps_; ++i) add_fine_tap(correlation, energy, x + i * kFineStride, r[i], groups);

  int64_t best = 0;
  double best_score = -1e30;
  for (int64_t k = 0; k < candidates; ++k) {
    const double score = correlation[k] / std::sqrt(1e-9 + double{energy[k]});
    if (score > best_score) best_score = score, best = k;
  }
  return best;
}

}  // namespace qa
