/*
 * Turns a BiquadDesign into normalised coefficients for one second-order section at a given sample
 * rate. It derives the angular frequency and gain factor, then chooses alpha from the bandwidth,
 * the shelf slope or Q, in that order of precedence. Finally it applies the numerator and
 * denominator formulas for the requested shape. An unknown shape returns the default pass-through
 * coefficients.
 */
#include "src/effects/biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qa {

BiquadCoefficients design_biquad(const BiquadDesign& d, double rate) {
  // A centre not above 0 becomes 1 Hz, so w0 is never zero or negative.
  const double f0 = d.center > 0 ? d.center : 1.0;
  // The frequency is capped at 0.49 x rate: at 48000 Hz a 30000 Hz centre is designed at 23520 Hz.
  const double w0 = 2 * std::numbers::pi * std::min(0.49 * rate, f0) / rate;
  // The gain factor is 10^(dB/40), the square root of the amplitude gain; 6 dB gives about 1.41.
  // It matters only for the peaking and shelf shapes.
  const double a = std::pow(10.0, d.gain_db / 40);
  const double cos_w0 = std::cos(w0);
  const double sin_w0 = std::sin(w0);
  const bool shelf = d.shape == static_cast<int>(BiquadShape::kLowShelf) ||
                     d.shape == static_cast<int>(BiquadShape::kHighShelf);

  double alpha;
  // A positive bandwidth wins over both slope and Q for every shape.
  if (d.bandwidth > 0) {
    alpha = sin_w0 * std::sinh(std::numbers::ln2 / 2 * d.bandwidth * w0 / sin_w0);
  } else if (shelf) {
    // A slope not above 0 is treated like slope 1, which makes the bracket 2 and alpha sin(w0)/2 x
    // sqrt(2).
    const double inverse_slope_term = d.slope <= 0 ? 0.0 : 1 / d.slope - 1;
    alpha = sin_w0 / 2 * std::sqrt((a + 1 / a) * inverse_slope_term + 2);
  } else {
    const double q = d.q > 0 ? d.q : 0.707;
    alpha = sin_w0 / (2 * q);
  }

  double b0, b1, b2, a0, a1, a2;
  const double root_a = std::sqrt(a);
  switch (static_cast<BiquadShape>(d.shape)) {
    case BiquadShape::kLowPass:
      b0 = (1 - cos_w0) / 2, b1 = 1 - cos_w0, b2 = (1 - cos_w0) / 2;
      a0 = 1 + alpha, a1 = -2 * cos_w0, a2 = 1 - alpha;
      break;
    case BiquadShape::kHighPass:
      b0 = (1 + cos_w0) / 2, b1 = -(1 + cos_w0), b2 = (1 + cos_w0) / 2;
      a0 = 1 + alpha, a1 = -2 * cos_w0, a2 = 1 - alpha;
      break;
    case BiquadShape::kBandPassSkirt:
      b0 = sin_w0 / 2, b1 = 0, b2 = -sin_w0 / 2;
      a0 = 1 + alpha, a1 = -2 * cos_w0, a2 = 1 - alpha;
      break;
    case BiquadShape::kBandPass:
      b0 = alpha, b1 = 0, b2 = -alpha;
      a0 = 1 + alpha, a1 = -2 * cos_w0, a2 = 1 - alpha;
      break;
    case BiquadShape::kNotch:
      b0 = 1, b1 = -2 * cos_w0, b2 = 1;
      a0 = 1 + alpha, a1 = -2 * cos_w0, a2 = 1 - alpha;
      break;
    case BiquadShape::kAllPass:
      b0 = 1 - alpha, b1 = -2 * cos_w0, b2 = 1 + alpha;
      a0 = 1 + alpha, a1 = -2 * cos_w0, a2 = 1 - alpha;
      break;
    case BiquadShape::kPeaking:
      b0 = 1 + alpha * a, b1 = -2 * cos_w0, b2 = 1 - alpha * a;
      a0 = 1 + alpha / a, a1 = -2 * cos_w0, a2 = 1 - alpha / a;
      break;
    case BiquadShape::kLowShelf:
      b0 = a * ((a + 1) - (a - 1) * cos_w0 + 2 * root_a * alpha);
      b1 = 2 * a * ((a - 1) - (a + 1) * cos_w0);
      b2 = a * ((a + 1) - (a - 1) * cos_w0 - 2 * root_a * alpha);
      a0 = (a + 1) + (a - 1) * cos_w0 + 2 * root_a * alpha;
      a1 = -2 * ((a - 1) + (a + 1) * cos_w0);
      a2 = (a + 1) + (a - 1) * cos_w0 - 2 * root_a * alpha;
      break;
    case BiquadShape::kHighShelf:
      b0 = a * ((a + 1) + (a - 1) * cos_w0 + 2 * root_a * alpha);
      b1 = -2 * a * ((a - 1) + (a + 1) * cos_w0);
      b2 = a * ((a + 1) + (a - 1) * cos_w0 - 2 * root_a * alpha);
      a0 = (a + 1) - (a - 1) * cos_w0 + 2 * root_a * alpha;
      a1 = 2 * ((a - 1) - (a + 1) * cos_w0);
      a2 = (a + 1) - (a - 1) * cos_w0 - 2 * root_a * alpha;
      break;
    default:
      // Values outside BiquadShape return default-constructed coefficients, which pass the signal
      // through.
      return {};
  }
  // Everything is divided by a0, so a0 is implicitly 1. a1 and a2 keep the sign that
  // BiquadHistory::step subtracts.
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace qa
