// Arbitrary bytes as an audio file's gain record, through the factor of both
// methods and the sample step. Whatever the record holds, the Basic factor is
// a level in (0, 1], a full-scale square stays within full scale under it, and
// the limiter's output stays finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "playback/memory_byte_source.h"
#include "playback/normalisation.h"

namespace {

std::vector<double> full_scale_square() {
  std::vector<double> samples(512);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 2) % 2 == 0 ? 1.0 : -1.0;
  return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qs::MemoryByteSource file(std::vector<std::uint8_t>(data, data + size));
  const auto record = qs::NormalisationData::parse_from_file(file);
  if (!record) return 0;
  for (const auto method : {qs::NormalisationMethod::kBasic, qs::NormalisationMethod::kDynamic}) {
    for (const bool as_album : {false, true}) {
      qs::PlayerConfig config;
      config.normalisation_method = method;
      const double factor = qs::normalisation_factor(*record, config, as_album);
      const bool basic = method == qs::NormalisationMethod::kBasic;
      if (basic && !(factor > 0.0 && factor <= 1.0)) std::abort();
      std::vector<double> samples = full_scale_square();
      qs::LimiterState limiter;
      qs::normalise_samples(samples, factor, 1.0, config, limiter);
      for (const double sample : samples) {
        if (!std::isfinite(sample) || (basic && std::abs(sample) > 1.0)) std::abort();
      }
    }
  }
  return 0;
}
