#include "src/tempo/fine_offset_search.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qa {

namespace {

constexpr int64_t kFineStride = 2;

}  // namespace

// The copy of the values is padded to a whole block of candidates (the
// padding stays zero, and the scores it yields are never looked at).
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

  float correlation[kMaxCandidates] = {};
  float energy[kMaxCandidates] = {};
  const float* x = values_.data();
  const float* r = reference_.data();
  for (int64_t i = 0; i < taps_; ++i) {
    const float* window = x + i * kFineStride;
    for (int64_t k = 0; k < kMaxCandidates; ++k) correlation[k] += window[k] * r[i];
    for (int64_t k = 0; k < kMaxCandidates; ++k) energy[k] += window[k] * window[k];
  }

  int64_t best = 0;
  double best_score = -1e30;
  for (int64_t k = 0; k < candidates; ++k) {
    const double score = correlation[k] / std::sqrt(1e-9 + double{energy[k]});
    if (score > best_score) best_score = score, best = k;
  }
  return best;
}

}  // namespace qa
