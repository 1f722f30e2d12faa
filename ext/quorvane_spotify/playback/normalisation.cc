#include "playback/normalisation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "session/base/io_error.h"
#include "session/base/logging.h"

namespace qs {
namespace {

constexpr std::string_view kLogTarget = "brackmoor_playback::player";
constexpr std::uint64_t kRecordOffset = 144;
constexpr std::size_t kRecordSize = 16;
// Keeps the logarithm of a silent sample finite.
constexpr double kSmallestNormal = std::numeric_limits<double>::min();

double read_f32_le(const std::uint8_t* bytes) {
  const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                             std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
  return static_cast<double>(std::bit_cast<float>(bits));
}

// A value that is not finite takes its field's default.
double finite_or_default(double value, double fallback, std::string_view field) {
  if (std::isfinite(value)) return value;
  QS_LOG_WARN(kLogTarget, "Ignoring {} of {}; using {:.1f} instead.", field, value, fallback);
  return fallback;
}

// Rust-style floating minimum and maximum: a NaN operand loses.
double min_number(double a, double b) { return std::fmin(a, b); }
double max_number(double a, double b) { return std::fmax(a, b); }

}  // namespace

Result<NormalisationData> NormalisationData::parse_from_file(ByteSource& file) {
  const std::uint64_t position = QS_TRY(file.seek(SeekFrom::start(kRecordOffset)));
  if (position != kRecordOffset) {
    QS_LOG_ERROR(kLogTarget, "NormalisationData::parse_from_file seeking to {} but position is now {}",
                 kRecordOffset, position);
    QS_LOG_ERROR(kLogTarget,
                 "Falling back to default (non-track and non-album) normalisation data.");
    return NormalisationData{};
  }
  std::uint8_t record[kRecordSize];
  std::size_t filled = 0;
  while (filled < kRecordSize) {
    const std::size_t read = QS_TRY(file.read(std::span(record).subspan(filled)));
    if (read == 0) return tl::unexpected(io_error(IoKind::kUnexpectedEof, "failed to fill whole buffer"));
    filled += read;
  }
  return NormalisationData{read_f32_le(record), read_f32_le(record + 4), read_f32_le(record + 8),
                           read_f32_le(record + 12)};
}

std::string NormalisationData::debug_form() const {
  // Rust-style debug numbers: whole values keep one decimal.
  const auto number = [](double value) {
    std::string text = fmt::format("{}", value);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
  };
  return fmt::format(
      "NormalisationData {{ track_gain_db: {}, track_peak: {}, album_gain_db: {}, album_peak: {} }}",
      number(track_gain_db), number(track_peak), number(album_gain_db), number(album_peak));
}

double normalisation_factor(const NormalisationData& data, const PlayerConfig& config,
                            bool auto_normalise_as_album) {
  NormalisationType type = config.normalisation_type;
  if (type == NormalisationType::kAuto) {
    type = auto_normalise_as_album ? NormalisationType::kAlbum : NormalisationType::kTrack;
  }
  if (!config.normalisation) return 1.0;

  const bool album = type == NormalisationType::kAlbum;
  const double file_gain_db = finite_or_default(album ? data.album_gain_db : data.track_gain_db,
                                                0.0, album ? "album_gain_db" : "track_gain_db");
  const double peak = finite_or_default(album ? data.album_peak : data.track_peak, 1.0,
                                        album ? "album_peak" : "track_peak");
  const double gain_db = config.normalisation_pregain_db + file_gain_db;
  const double threshold_db = config.normalisation_threshold_dbfs;

  double factor = std::pow(10.0, gain_db / 20.0);
  if (config.normalisation_method == NormalisationMethod::kDynamic) {
    if (factor > 1.0) {
      QS_LOG_WARN(kLogTarget,
                  "This track may exceed dBFS by {:.2f} dB and be subject to {:.2f} dB of dynamic "
                  "limiting at its peak.",
                  gain_db, std::abs(threshold_db) + gain_db);
    } else if (factor > std::pow(10.0, threshold_db / 20.0)) {
      QS_LOG_INFO(kLogTarget, "This track may be subject to {:.2f} dB of dynamic limiting at its peak.",
                  std::abs(threshold_db) + gain_db);
    }
  } else {
    factor = min_number(factor, 1.0 / peak);
    if (factor > 1.0) {
      QS_LOG_INFO(kLogTarget,
                  "Lowering gain by {:.2f} dB for the duration of this track to avoid potentially "
                  "exceeding dBFS.",
                  20.0 * std::log10(factor));
      factor = 1.0;
    }
  }
  QS_LOG_DEBUG(kLogTarget, "Normalisation Data: {}", data.debug_form());
  QS_LOG_DEBUG(kLogTarget, "Calculated Normalisation Factor for {}: {:.2f}%",
               normalisation_type_name(type), 100.0 * factor);
  return factor;
}

void normalise_samples(std::span<double> samples, double factor, double volume,
                       const PlayerConfig& config, LimiterState& limiter) {
  if (!config.normalisation) {
    if (volume < 1.0) {
      for (double& sample : samples) sample *= volume;
    }
    return;
  }
  if (config.normalisation_method == NormalisationMethod::kBasic) {
    if (factor < 1.0 || volume < 1.0) {
      const double scale = factor * volume;
      for (double& sample : samples) sample *= scale;
    }
    return;
  }

  const double threshold_db = config.normalisation_threshold_dbfs;
  const double knee_db = config.normalisation_knee_db;
  const double knee_factor = 1.0 / (8.0 * knee_db);
  const double release = config.normalisation_release_cf;
  const double attack = config.normalisation_attack_cf;
  for (double& sample : samples) {
    const double x = sample * factor + kSmallestNormal;
    const double bias = 20.0 * std::log10(std::abs(x)) - threshold_db;
    const double k = 2.0 * bias;
    double limiter_db;
    if (k < -knee_db) {
      limiter_db = 0.0;
    } else if (std::abs(k) <= knee_db) {
      limiter_db = (k + knee_db) * (k + knee_db) * knee_factor;
    } else {
      limiter_db = bias;
    }
    const int c = limiter.channel;
    limiter.channel = 1 - c;
    limiter.integrator[c] =
        max_number(limiter_db, release * limiter.integrator[c] + (1.0 - release) * limiter_db);
    limiter.peak[c] = attack * limiter.peak[c] + (1.0 - attack) * limiter.integrator[c];
    const double gain = std::pow(10.0, max_number(limiter.peak[0], limiter.peak[1]) / -20.0);
    sample = x * (gain * volume);
  }
}

}  // namespace qs
