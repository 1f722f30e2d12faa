// The fine pass of the stretcher's offset search: a few neighbouring offsets
// scored over every 2nd frame of the overlap, score = sum(x * ref) /
// sqrt(1e-9 + sum(x^2)), the first highest winning.
//
// Neighbouring candidates read neighbouring values, so the sums of all of
// them are accumulated together, a few reference values at a time, in one
// loop over the candidates (the loop the compiler vectorises).
#pragma once

#include <cstdint>
#include <vector>

namespace qa {

class FineOffsetSearch {
 public:
  static constexpr int64_t kMaxCandidates = 8;

  // `overlap` frames scored per candidate.
  explicit FineOffsetSearch(int overlap);

  // `mono` holds the mono values from the first candidate on (at least
  // `candidates` - 1 + overlap of them), `reference` the overlap's reference.
  // Returns the winning candidate, 0..candidates - 1 (at most kMaxCandidates).
  int64_t best_offset(const float* mono, int64_t candidates, const float* reference);

 private:
  const int64_t taps_;  // frames scored per candidate: every 2nd of the overlap
  std::vector<float> values_;
  std::vector<float> reference_;
};

}  // namespace qa
