// Loudness normalisation: the gain record of an audio file, the one factor a
// track gets from it, and the per-sample step with its soft-knee limiter.
//
// The service's Ogg Vorbis files carry the record at byte 144: track gain (dB),
// track peak (linear), album gain, album peak, each a little-endian f32.
#pragma once

#include <span>
#include <string>

#include "base/error.h"
#include "playback/fetch/byte_source.h"
#include "playback/player_config.h"

namespace qs {

struct NormalisationData {
  double track_gain_db = 0.0;
  double track_peak = 1.0;
  double album_gain_db = 0.0;
  double album_peak = 1.0;

  // Reads the record at byte 144 and leaves the source after it. A source whose
  // seek lands elsewhere gives the defaults (logged); a short read or an I/O
  // failure is the source's error.
  static Result<NormalisationData> parse_from_file(ByteSource& file);

  // "NormalisationData { track_gain_db: -6.0, ... }"
  std::string debug_form() const;

  bool operator==(const NormalisationData&) const = default;
};

// The gain factor of a track. Logs what the settings will do to it. A gain
// that is not finite or lies beyond 40 dB either way, and a peak that is not
// finite or not above 0, count as their field's default (with a warning): one
// damaged file can neither silence the limiter for the rest of the session nor
// invert or blow up the samples. Under Basic the factor lies in (0, 1].
double normalisation_factor(const NormalisationData& data, const PlayerConfig& config,
                            bool auto_normalise_as_album);

// The limiter's memory across packets, tracks and seeks: the gain reduction in
// dB per channel and the channel of the next sample.
struct LimiterState {
  double integrator[2] = {0.0, 0.0};
  double peak[2] = {0.0, 0.0};
  int channel = 0;
};

// Scales interleaved stereo samples in place by the factor and the volume,
// limiting peaks under the Dynamic method. Never allocates.
void normalise_samples(std::span<double> samples, double factor, double volume,
                       const PlayerConfig& config, LimiterState& limiter);

}  // namespace qs
