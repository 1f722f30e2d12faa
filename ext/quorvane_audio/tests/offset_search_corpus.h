// The stretcher's offset searches against the plain scoring rule they speed
// up: the rule in double sums, and a fixed corpus of signals to score.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>

namespace qa::testing {

// The rule as written: double sums over every `stride`-th frame of a candidate.
inline double reference_score(const float* candidate, const float* reference, int overlap, int stride) {
  double correlation = 0;
  double energy = 0;
  for (int j = 0; j < overlap; j += stride) {
    const double x = candidate[j];
    correlation += x * reference[j];
    energy += x * x;
  }
  return correlation / std::sqrt(1e-9 + energy);
}

struct Signal {
  const char* name;
  std::function<float(int64_t)> value;
};

// A fixed pseudo-random sequence in -1..1.
inline float noise(int64_t i) {
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 12345u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return static_cast<float>(x) / 2147483648.0f - 1.0f;
}

inline const Signal kSignals[] = {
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

}  // namespace qa::testing
