#include "src/dsp/non_finite.h"

#include <bit>

namespace qa {
namespace {

constexpr uint32_t kExponentBits = 0x7f800000u;

float finite_or_zero(float sample) {
  const auto bits = std::bit_cast<uint32_t>(sample);
  const uint32_t keep = (bits & kExponentBits) == kExponentBits ? 0u : ~0u;  // NaN and infinities
  return std::bit_cast<float>(bits & keep);
}

}  // namespace

// Blocks of a fixed size and no branch let the compiler make vector code of
// it at -O2.
void silence_non_finite(float* samples, int64_t count) {
  constexpr int64_t kBlock = 8;
  int64_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    for (int64_t k = 0; k < kBlock; ++k) samples[i + k] = finite_or_zero(samples[i + k]);
  }
  for (; i < count; ++i) samples[i] = finite_or_zero(samples[i]);
}

}  // namespace qa
