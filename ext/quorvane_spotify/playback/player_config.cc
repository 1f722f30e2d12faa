/*
 * Names the normalisation settings, converts limiter times to per-sample coefficients and back,
 * and logs the normalisation settings at debug level.
 */
#include "playback/player_config.h"

#include <cmath>

#include "base/logging.h"
#include "playback/log_targets.h"

namespace qs {
namespace {

constexpr double kSamplesPerSecond = 88200.0;

}  // namespace

std::string_view normalisation_type_name(NormalisationType type) {
  switch (type) {
    case NormalisationType::kAlbum: return "Album";
    case NormalisationType::kTrack: return "Track";
    case NormalisationType::kAuto: return "Auto";
  }
  // Reached only for a value outside the enumerators, which is then named Auto.
  return "Auto";
}

std::string_view normalisation_method_name(NormalisationMethod method) {
  // Any value other than kBasic is named Dynamic.
  return method == NormalisationMethod::kBasic ? "Basic" : "Dynamic";
}

double duration_to_coefficient(std::chrono::duration<double> duration) {
  // Computes exp(-1 / (seconds × 88200)). For example, 5 ms is 441 samples, which gives
  // exp(-1/441), about 0.9977.
  return std::exp(-1.0 / (duration.count() * kSamplesPerSecond));
}

std::chrono::duration<double> coefficient_to_duration(double coefficient) {
  // The inverse of duration_to_coefficient: ln(exp(-1/441)) is -1/441, so the result is 441 /
  // 88200 = 0.005 s.
  return std::chrono::duration<double>(-1.0 / std::log(coefficient) / kSamplesPerSecond);
}

void log_normalisation_settings(const PlayerConfig& config) {
  if (!config.normalisation) return;
  QS_LOG_DEBUG(kPlayerLogTarget, "Normalisation Type: {}",
               normalisation_type_name(config.normalisation_type));
  QS_LOG_DEBUG(kPlayerLogTarget, "Normalisation Pregain: {:.1f} dB", config.normalisation_pregain_db);
  QS_LOG_DEBUG(kPlayerLogTarget, "Normalisation Threshold: {:.1f} dBFS",
               config.normalisation_threshold_dbfs);
  QS_LOG_DEBUG(kPlayerLogTarget, "Normalisation Method: {}",
               normalisation_method_name(config.normalisation_method));
  // Attack, release and knee are logged only for the dynamic method.
  if (config.normalisation_method != NormalisationMethod::kDynamic) return;
  using Milliseconds = std::chrono::duration<double, std::milli>;
  QS_LOG_DEBUG(kPlayerLogTarget, "Normalisation Attack: {:.0f} ms",
               Milliseconds(coefficient_to_duration(config.normalisation_attack_cf)).count());
  QS_LOG_DEBUG(kPlayerLogTarget, "Normalisation Release: {:.0f} ms",
               Milliseconds(coefficient_to_duration(config.normalisation_release_cf)).count());
  QS_LOG_DEBUG(kPlayerLogTarget, "Normalisation Knee: {} dB", config.normalisation_knee_db);
}

}  // namespace qs
