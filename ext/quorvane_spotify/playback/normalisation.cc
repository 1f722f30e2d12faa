#include "playback/normalisation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/logging.h"
#include "playback/log_targets.h"

namespace qs {
namespace {

constexpr std::uint64_t kRecordOffset = 144;
constexpr std::size_t kRecordSize = 16;
// Keeps the logarithm of a silent sample finite.
constexpr double kSmallestNormal = std::numeric_limits<double>::min();

double read_f32_le(const std::uint8_t* bytes) {
  const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                             std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
  return static_cast<double>(std::bit_cast<float>(bits));
}

// Beyond this either way a gain is a damaged record, not a quiet or loud
// track: real ones stay within some 20 dB, and +40 dB already asks for a
// hundredfold level.
constexpr double kPlausibleGainDb = 40.0;

// A value its field cannot hold takes the field's default.
double plausible_or_default(double value, bool plausible, double fallback, std::string_view field) {
  if (plausible) return value;
  QS_LOG_WARN(kPlayerLogTarget, "Ignoring {} of {}; using {:.1f} instead.", field, value, fallback);
  return fallback;
}

double gain_or_default(double gain_db, std::string_view field) {
  return plausible_or_default(gain_db, std::abs(gain_db) <= kPlausibleGainDb, 0.0, field);
}

// A peak is a level above silence: 1 / peak must be a positive factor.
double peak_or_default(double peak, std::string_view field) {
  return plausible_or_default(peak, std::isfinite(peak) && peak > 0.0, 1.0, field);
}

// Rust-style floating minimum and maximum: a NaN operand loses.
double min_number(double a, double b) { return std::fmin(a, b); }
// The same as std::fmax, which is an out-of-line call: inline while both are
// numbers (equal operands give b, as fmax does), fmax itself otherwise.
inline double max_number(double a, double b) {
  if (std::isunordered(a, b)) [[unlikely]] return std::fmax(a, b);
  return a > b ? a : b;
}

// The Dynamic method's settings, read once per packet.
class Limiter {
 public:
  explicit Limiter(const PlayerConfig& config)
      : threshold_db_(config.normalisation_threshold_dbfs),
        knee_db_(config.normalisation_knee_db),
        knee_factor_(1.0 / (8.0 * knee_db_)),
        release_(config.normalisation_release_cf),
        release_rest_(1.0 - release_),
        attack_(config.normalisation_attack_cf),
        attack_rest_(1.0 - attack_),
        quiet_below_(quiet_level(threshold_db_, knee_db_)) {}

  // The gain reduction in dB that the level of x asks for.
  double reduction_db(double x) const {
    // Under the knee's start the answer is 0, whatever the logarithm's last bits.
    if (std::abs(x) < quiet_below_) return 0.0;
    const double bias = 20.0 * std::log10(std::abs(x)) - threshold_db_;
    const double k = 2.0 * bias;
    if (k < -knee_db_) return 0.0;
    if (std::abs(k) <= knee_db_) return (k + knee_db_) * (k + knee_db_) * knee_factor_;
    return bias;
  }

  // Moves one channel's integrator and peak on by one of its samples.
  void follow(double reduction_db, double& integrator, double& peak) const {
    integrator = max_number(reduction_db, release_ * integrator + release_rest_ * reduction_db);
    peak = attack_ * peak + attack_rest_ * integrator;
  }

 private:
  // A level safely under the start of the knee (k < -knee), or 0 where the
  // settings are too far out for that margin to be sure. The margin, 1e-9 of
  // the level, is some 1e-8 dB: the logarithm's rounding is below 1e-12 dB.
  static double quiet_level(double threshold_db, double knee_db) {
    if (!(std::abs(threshold_db) <= 100.0 && std::abs(knee_db) <= 100.0)) return 0.0;
    return std::pow(10.0, (threshold_db - knee_db / 2.0) / 20.0) * (1.0 - 1e-9);
  }

  double threshold_db_;
  double knee_db_;
  double knee_factor_;
  double release_;
  double release_rest_;
  double attack_;
  double attack_rest_;
  double quiet_below_;
};

}  // namespace

Result<NormalisationData> NormalisationData::parse_from_file(ByteSource& file) {
  const std::uint64_t position = QS_TRY(file.seek(SeekFrom::start(kRecordOffset)));
  if (position != kRecordOffset) {
    QS_LOG_ERROR(kPlayerLogTarget, "NormalisationData::parse_from_file seeking to {} but position is now {}",
                 kRecordOffset, position);
    QS_LOG_ERROR(kPlayerLogTarget,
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
  const double file_gain_db = gain_or_default(album ? data.album_gain_db : data.track_gain_db,
                                              album ? "album_gain_db" : "track_gain_db");
  const double peak =
      peak_or_default(album ? data.album_peak : data.track_peak, album ? "album_peak" : "track_peak");
  const double gain_db = config.normalisation_pregain_db + file_gain_db;
  const double threshold_db = config.normalisation_threshold_dbfs;

  double factor = std::pow(10.0, gain_db / 20.0);
  if (config.normalisation_method == NormalisationMethod::kDynamic) {
    if (factor > 1.0) {
      QS_LOG_WARN(kPlayerLogTarget,
                  "This track may exceed dBFS by {:.2f} dB and be subject to {:.2f} dB of dynamic "
                  "limiting at its peak.",
                  gain_db, std::abs(threshold_db) + gain_db);
    } else if (factor > std::pow(10.0, threshold_db / 20.0)) {
      QS_LOG_INFO(kPlayerLogTarget, "This track may be subject to {:.2f} dB of dynamic limiting at its peak.",
                  std::abs(threshold_db) + gain_db);
    }
  } else {
    factor = min_number(factor, 1.0 / peak);
    if (factor > 1.0) {
      QS_LOG_INFO(kPlayerLogTarget,
                  "Lowering gain by {:.2f} dB for the duration of this track to avoid potentially "
                  "exceeding dBFS.",
                  20.0 * std::log10(factor));
      factor = 1.0;
    }
  }
  QS_LOG_DEBUG(kPlayerLogTarget, "Normalisation Data: {}", data.debug_form());
  QS_LOG_DEBUG(kPlayerLogTarget, "Calculated Normalisation Factor for {}: {:.2f}%",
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

  // In blocks of three passes, so that the calls to log10 and pow (after which
  // no floating-point register survives) stay out of the integrators' chain:
  // the reductions of a block, then the chain in registers, then the gains.
  // Each sample still takes exactly the operations of the one-pass form.
  constexpr std::size_t kBlock = 256;
  double per_sample[kBlock];  // a sample's reduction in dB, then its gain's exponent
  const Limiter step(config);
  int channel = limiter.channel == 1 ? 1 : 0;
  double integrator_0 = limiter.integrator[0];
  double integrator_1 = limiter.integrator[1];
  double peak_0 = limiter.peak[0];
  double peak_1 = limiter.peak[1];
  for (std::size_t offset = 0; offset < samples.size(); offset += kBlock) {
    const std::span<double> block =
        samples.subspan(offset, std::min(kBlock, samples.size() - offset));
    for (std::size_t i = 0; i < block.size(); ++i) {
      per_sample[i] = step.reduction_db(block[i] * factor + kSmallestNormal);
    }
    // Both channels share one gain, from the larger of their peaks.
    std::size_t next = 0;
    if (channel == 1) {
      step.follow(per_sample[0], integrator_1, peak_1);
      per_sample[0] = max_number(peak_0, peak_1) / -20.0;
      next = 1;
    }
    for (; next + 1 < block.size(); next += 2) {
      step.follow(per_sample[next], integrator_0, peak_0);
      per_sample[next] = max_number(peak_0, peak_1) / -20.0;
      step.follow(per_sample[next + 1], integrator_1, peak_1);
      per_sample[next + 1] = max_number(peak_0, peak_1) / -20.0;
    }
    if (next < block.size()) {
      step.follow(per_sample[next], integrator_0, peak_0);
      per_sample[next] = max_number(peak_0, peak_1) / -20.0;
    }
    if (block.size() % 2 == 1) channel = 1 - channel;
    for (std::size_t i = 0; i < block.size(); ++i) {
      const double x = block[i] * factor + kSmallestNormal;
      block[i] = x * (std::pow(10.0, per_sample[i]) * volume);
    }
  }
  limiter.channel = channel;
  limiter.integrator[0] = integrator_0;
  limiter.integrator[1] = integrator_1;
  limiter.peak[0] = peak_0;
  limiter.peak[1] = peak_1;
}

}  // namespace qs
