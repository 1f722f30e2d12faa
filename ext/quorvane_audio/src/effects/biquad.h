// Second-order filter sections: coefficients from the Audio EQ Cookbook
// formulas and a direct-form-I section with per-channel histories.
#pragma once

#include <array>
#include <cstddef>

namespace qa {

enum class BiquadShape : int {
  kLowPass = 0,
  kHighPass = 1,
  kBandPassSkirt = 2,  // constant skirt gain, peak gain Q
  kBandPass = 3,       // constant 0 dB peak gain
  kNotch = 4,
  kAllPass = 5,
  kPeaking = 6,
  kLowShelf = 7,
  kHighShelf = 8,
};

// Normalised coefficients (divided by a0). The default passes the signal through.
struct BiquadCoefficients {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

struct BiquadDesign {
  int shape = 0;  // a BiquadShape value; any other value passes through
  double center = 1000;
  double gain_db = 0;
  double bandwidth = 0;  // octaves; used when above 0
  double q = 0;          // used when above 0, else 0.707
  double slope = 1;      // shelves only
};

// Frequencies are capped at 0.49 x rate; a centre not above 0 becomes 1 Hz.
BiquadCoefficients design_biquad(const BiquadDesign& design, double rate);

// One section's history for up to 8 channels.
class BiquadHistory {
 public:
  float step(const BiquadCoefficients& c, int channel, float x) {
    State& s = state_[static_cast<size_t>(channel)];
    double y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return static_cast<float>(y);
  }

 private:
  struct State {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  std::array<State, 8> state_{};
};

}  // namespace qa
