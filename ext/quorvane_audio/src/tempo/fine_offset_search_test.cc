// The fine offset search against the plain scoring rule it speeds up: over a
// fixed corpus of signals it picks the same offset, or one whose score is
// equal to within rounding.
#include "src/tempo/fine_offset_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "src/tempo/wsola_stretcher.h"
#include "tests/offset_search_corpus.h"

namespace qa::testing {
namespace {

TEST(FineOffsetSearch, AgreesWithThePlainScoringRule) {
  for (int rate : {48000, 44100, 22050, 8000}) {
    const WsolaSizes sizes = WsolaSizes::for_rate(rate);
    FineOffsetSearch search(sizes.overlap);
    for (const auto& signal : kSignals) {
      for (const int64_t candidates : {int64_t{7}, int64_t{4}, int64_t{1}}) {
        for (const int64_t reference_at : {int64_t{0}, int64_t{333}, int64_t{1001}, int64_t{1003}}) {
          SCOPED_TRACE(::testing::Message() << signal.name << " rate " << rate << " candidates " << candidates
                                            << " reference at " << reference_at);
          // Exactly the values the rule reads, so that reading past them shows.
          std::vector<float> mono(static_cast<size_t>(candidates - 1 + sizes.overlap));
          for (size_t i = 0; i < mono.size(); ++i) mono[i] = signal.value(static_cast<int64_t>(i) + 1000);
          std::vector<float> reference(static_cast<size_t>(sizes.overlap));
          for (size_t i = 0; i < reference.size(); ++i) reference[i] = signal.value(static_cast<int64_t>(i) + reference_at);

          int64_t expected = 0;
          double expected_score = -1e30;
          for (int64_t k = 0; k < candidates; ++k) {
            const double score = reference_score(mono.data() + k, reference.data(), sizes.overlap, 2);
            if (score > expected_score) expected_score = score, expected = k;
          }
          const int64_t chosen = search.best_offset(mono.data(), candidates, reference.data());
          ASSERT_GE(chosen, 0);
          ASSERT_LT(chosen, candidates);
          if (chosen != expected) {
            const double chosen_score = reference_score(mono.data() + chosen, reference.data(), sizes.overlap, 2);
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
