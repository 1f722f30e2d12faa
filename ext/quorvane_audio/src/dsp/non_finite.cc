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

// No branch, and a loop over whole runs of kRun samples (then over the
// rest): GCC vectorises a loop whose count is a known multiple of the vector
// width alike at -O2 and -O3.
void silence_non_finite(float* samples, int64_t count) {
  constexpr int64_t kRun = 8;
  const int64_t runs_end = count / kRun * kRun;
  for (int64_t i = 0; i < runs_end; ++i) samples[i] = finite_or_zero(samples[i]);
  for (int64_t i = runs_end; i < count; ++i) samples[i] = finite_or_zero(samples[i]);
}

}  // namespace qa
