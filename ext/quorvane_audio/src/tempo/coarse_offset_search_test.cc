// The coarse offset search against the plain scoring rule it speeds up: over
// a fixed corpus of signals it picks the same offset, or one whose score is
// equal to within rounding.
#include "src/tempo/coarse_offset_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "src/tempo/wsola_stretcher.h"
#include "tests/offset_search_corpus.h"

namespace qa::testing {
namespace {

// The plain rule: every 4th offset from 0 to `span`, each scored by reference_score over every 4th
// frame of the overlap.
int64_t reference_best(const std::vector<float>& mono, int64_t span, const std::vector<float>& reference,
                       int overlap) {
  int64_t best = 0;
  double best_score = -1e30;
  for (int64_t u = 0; u <= span; u += 4) {
    const double score = reference_score(mono.data() + u, reference.data(), overlap, 4);
    // Strictly greater, so the first of equal scores wins, as in the search under test.
    if (score > best_score) best_score = score, best = u;
  }
  return best;
}

TEST(CoarseOffsetSearch, AgreesWithThePlainScoringRule) {
  // Each rate gives its own overlap and search sizes.
  for (int rate : {48000, 44100, 8000}) {
    const WsolaSizes sizes = WsolaSizes::for_rate(rate);
    CoarseOffsetSearch search(sizes.overlap, sizes.search);
    for (const auto& signal : kSignals) {
      // Spans: the full range, one that is not a multiple of 4, 3 (only offset 0 fits) and 0 (a
      // single candidate).
      for (const int64_t span : {int64_t{2} * sizes.search, int64_t{2} * sizes.search - 5, int64_t{3}, int64_t{0}}) {
        for (const int64_t reference_at : {int64_t{0}, int64_t{333}, int64_t{1001}}) {
          SCOPED_TRACE(::testing::Message() << signal.name << " rate " << rate << " span " << span << " reference at "
                                            << reference_at);
          std::vector<float> mono(static_cast<size_t>(span + sizes.overlap));
          // The mono values start at signal frame 1000; the reference is taken from three other
          // places in the same signal.
          for (size_t i = 0; i < mono.size(); ++i) mono[i] = signal.value(static_cast<int64_t>(i) + 1000);
          std::vector<float> reference(static_cast<size_t>(sizes.overlap));
          for (size_t i = 0; i < reference.size(); ++i) reference[i] = signal.value(static_cast<int64_t>(i) + reference_at);

          const int64_t expected = reference_best(mono, span, reference, sizes.overlap);
          const int64_t chosen = search.best_offset(mono.data(), span, reference.data());
          // Whatever is chosen must be a multiple of 4 within the span.
          EXPECT_EQ(chosen % 4, 0);
          EXPECT_LE(chosen, span);
          // A different offset passes only if its plain score matches the expected one to within
          // 1e-5 of it, or 1e-5 absolute for scores below 1, since the search adds its products in
          // a different order.
          if (chosen != expected) {
            const double expected_score = reference_score(mono.data() + expected, reference.data(), sizes.overlap, 4);
            const double chosen_score = reference_score(mono.data() + chosen, reference.data(), sizes.overlap, 4);
            EXPECT_NEAR(chosen_score, expected_score, 1e-5 * std::max(1.0, std::fabs(expected_score)))
                << "chosen " << chosen << " expected " << expected;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qa::testing
