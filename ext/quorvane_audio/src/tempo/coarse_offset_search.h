// The coarse pass of the stretcher's offset search: every 4th offset scored
// over every 4th frame of the overlap, score = sum(x * ref) / sqrt(1e-9 +
// sum(x^2)), the first highest winning.
//
// Since both the offsets and the frames step by 4, every candidate reads the
// same decimated copy of the mono values, shifted by one per candidate. The
// correlations of all candidates are accumulated together, a few reference
// values at a time, in one loop over the candidates (the loop the compiler
// vectorises); the energy is a running sum: one value leaves and one enters
// per candidate.
#pragma once

#include <cstdint>
#include <vector>

namespace qa {

class CoarseOffsetSearch {
 public:
  // `overlap` frames scored per candidate; offsets span at most 2 x `search`.
  CoarseOffsetSearch(int overlap, int search);

  // `mono` holds the mono values from the lowest offset on (at least
  // `offset_span` + overlap of them), `reference` the overlap's reference.
  // Returns the winning offset relative to the lowest, a multiple of 4 within
  // 0..offset_span.
  int64_t best_offset(const float* mono, int64_t offset_span, const float* reference);

 private:
  const int64_t taps_;  // frames scored per candidate: every 4th of the overlap
  std::vector<float> values_;
  std::vector<float> reference_;
  // Each candidate's correlation in two sums, over the even and the odd taps.
  std::vector<float> even_sums_;
  std::vector<float> odd_sums_;
};

}  // namespace qa
