// The coarse offset search against the plain scoring rule it speeds up: over
// a fixed corpus of signals it picks the same offset, or one whose score is
// equal to within rounding.
#include "coarse_offset_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "wsola_stretcher.h"

namespace qa::testing {
namespace {

// The rule as written: double sums over every 4th frame of each candidate.
double reference_score(const float* candidate, const float* reference, int overlap) {
  double correlation = 0;
  double energy = 0;
  // Only every 4th frame is scored: an overlap of 100 uses frames 0, 4, ..., 96.
  for (int j = 0; j < overlap; j += 4) {
    const double x = candidate[j];
    correlation += x * reference[j];
    energy += x * x;
  }
  // Divides only by the candidate's energy; the 1e-9 keeps silence from dividing by zero, so an
  // all-zero candidate scores 0.
  return correlation / std::sqrt(1e-9 + energy);
}

int64_t reference_best(const std::vector<float>& mono, int64_t span, const std::vector<float>& reference,
                       int overlap) {
  int64_t best = 0;
  double best_score = -1e30;
  // Candidate offsets are multiples of 4 from 0 to span; a span of 3 tries only offset 0.
  for (int64_t u = 0; u <= span; u += 4) {
    const double score = reference_score(mono.data() + u, reference.data(), overlap);
    // A strict greater-than keeps the earliest of equal scores, so silence, where every score is
    // 0, picks offset 0.
    if (score > best_score) best_score = score, best = u;
  }
  return best;
}

struct Signal {
  const char* name;
  std::function<float(int64_t)> value;
};

// A fixed pseudo-random sequence in -1..1.
float noise(int64_t i) {
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 12345u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  // Dividing by 2^31 and subtracting 1 maps the unsigned 32-bit result into -1..1.
  return static_cast<float>(x) / 2147483648.0f - 1.0f;
}

// Tonal, very quiet, noisy, swept, silent, part-silent, impulse and square inputs.
const Signal kSignals[] = {
    {"sine 440 Hz", [](int64_t i) { return static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 48000.0)); }},
    {"sine 97 Hz quiet", [](int64_t i) { return 1e-3f * static_cast<float>(std::sin(0.0127 * i)); }},
    {"noise", noise},
    {"sine plus noise", [](int64_t i) { return 0.7f * static_cast<float>(std::sin(0.05 * i)) + 0.3f * noise(i); }},
    {"chirp", [](int64_t i) { return static_cast<float>(std::sin(1e-6 * double(i) * double(i))); }},
    {"silence", [](int64_t) { return 0.0f; }},
    {"loud then silent", [](int64_t i) { return i < 1500 ? 0.9f * noise(i) : 0.0f; }},
    {"silent then loud", [](int64_t i) { return i < 1500 ? 0.0f : 0.9f * noise(i); }},
    {"clicks", [](int64_t i) { return i % 331 == 0 ? 1.0f : 0.0f; }},
    {"square", [](int64_t i) { return (i / 55) % 2 == 0 ? 0.5f : -0.5f; }},
};

TEST(CoarseOffsetSearch, AgreesWithThePlainScoringRule) {
  for (int rate : {48000, 44100, 8000}) {
    const WsolaSizes sizes = WsolaSizes::for_rate(rate);
    CoarseOffsetSearch search(sizes.overlap, sizes.search);
    for (const auto& signal : kSignals) {
      // Twice the search width, an odd span just below it, a span below one 4-frame step, and
      // zero.
      for (const int64_t span : {int64_t{2} * sizes.search, int64_t{2} * sizes.search - 5, int64_t{3}, int64_t{0}}) {
        for (const int64_t reference_at : {int64_t{0}, int64_t{333}, int64_t{1001}}) {
          SCOPED_TRACE(::testing::Message() << signal.name << " rate " << rate << " span " << span << " reference at "
                                            << reference_at);
          // Enough frames for a candidate at the last offset: span plus one overlap.
          std::vector<float> mono(static_cast<size_t>(span + sizes.overlap));
          // The candidates start 1000 frames into the signal and the reference at 0, 333 or 1001,
          // so the best match falls at different offsets.
          for (size_t i = 0; i < mono.size(); ++i) mono[i] = signal.value(static_cast<int64_t>(i) + 1000);
          std::vector<float> reference(static_cast<size_t>(sizes.overlap));
          for (size_t i = 0; i < reference.size(); ++i) reference[i] = signal.value(static_cast<int64_t>(i) + reference_at);

          const int64_t expected = reference_best(mono, span, reference, sizes.overlap);
          const int64_t chosen = search.best_offset(mono.data(), span, reference.data());
          // Whatever is chosen must be one of the offsets the plain rule tries.
          EXPECT_EQ(chosen % 4, 0);
          EXPECT_LE(chosen, span);
          // A different offset passes only if its score equals the plain rule's best to within a
          // relative 1e-5.
          if (chosen != expected) {
            const double expected_score = reference_score(mono.data() + expected, reference.data(), sizes.overlap);
            const double chosen_score = reference_score(mono.data() + chosen, reference.data(), sizes.overlap);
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
