/*
 * Checks that a Converter logs only when given a ditherer, and that TPDF noise stays within [-1,
 * 1] and has a triangular shape.
 */
#include "playback/converter.h"

#include <gtest/gtest.h>

#include "testkit/log_capture.h"

namespace qs {
namespace {

TEST(Converter, LogsItsDithererOnceAndNothingWithout) {
  testkit::LogCapture capture;
  const Converter plain(nullptr);
  EXPECT_EQ(plain.ditherer(), nullptr);
  EXPECT_TRUE(capture.records().empty());

  // Passes the factory function itself, which the constructor calls once.
  const Converter dithered(make_tpdf_ditherer);
  ASSERT_NE(dithered.ditherer(), nullptr);
  // Expects exactly one message under the converter's log target.
  EXPECT_EQ(capture.messages("brackmoor_playback::convert"),
            std::vector<std::string>{"Converting with ditherer: tpdf"});
}

TEST(Converter, TpdfNoiseIsTriangularOnMinusOneToOne) {
  TpdfDitherer ditherer;
  constexpr int kDraws = 200000;
  int near_zero = 0;
  int near_edges = 0;
  double sum = 0.0;
  for (int i = 0; i < kDraws; ++i) {
    const double noise = ditherer.noise();
    ASSERT_GE(noise, -1.0);
    ASSERT_LE(noise, 1.0);
    sum += noise;
    // Counts draws in the narrow band at the peak and in the two tails at the edges.
    if (std::abs(noise) < 0.1) ++near_zero;
    if (std::abs(noise) > 0.9) ++near_edges;
  }
  // Triangular: P(|x| < 0.1) = 0.19, P(|x| > 0.9) = 0.01, mean 0.
  EXPECT_NEAR(near_zero / double{kDraws}, 0.19, 0.01);
  // The tolerance is tighter here because the expected share is only 0.01.
  EXPECT_NEAR(near_edges / double{kDraws}, 0.01, 0.003);
  EXPECT_NEAR(sum / kDraws, 0.0, 0.01);
}

}  // namespace
}  // namespace qs
