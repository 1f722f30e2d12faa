// The player's settings, read-only after creation: file quality, gapless
// loading, normalisation and its limiter, the ditherer, position updates and
// the folders of local files. The defaults are the values the engine uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "playback/converter.h"

namespace qs {

enum class Bitrate : std::uint8_t { kBitrate96 = 0, kBitrate160 = 1, kBitrate320 = 2 };
enum class NormalisationType : std::uint8_t { kAlbum = 0, kTrack = 1, kAuto = 2 };
enum class NormalisationMethod : std::uint8_t { kBasic = 0, kDynamic = 1 };

std::string_view normalisation_type_name(NormalisationType type);        // "Album", ...
std::string_view normalisation_method_name(NormalisationMethod method);  // "Basic", ...

// The limiter's attack and release are per-sample smoothing coefficients of
// interleaved stereo at 44.1 kHz: 88200 samples a second.
double duration_to_coefficient(std::chrono::duration<double> duration);
// Requires 0 < coefficient < 1.
std::chrono::duration<double> coefficient_to_duration(double coefficient);

struct PlayerConfig {
  Bitrate bitrate = Bitrate::kBitrate320;
  bool gapless = true;
  bool passthrough = false;
  bool normalisation = true;
  NormalisationType normalisation_type = NormalisationType::kAuto;
  NormalisationMethod normalisation_method = NormalisationMethod::kDynamic;
  double normalisation_pregain_db = 0.0;
  double normalisation_threshold_dbfs = -2.0;
  double normalisation_attack_cf = duration_to_coefficient(std::chrono::milliseconds(5));
  double normalisation_release_cf = duration_to_coefficient(std::chrono::milliseconds(100));
  double normalisation_knee_db = 5.0;
  DithererConstructor ditherer = make_tpdf_ditherer;
  std::optional<std::chrono::milliseconds> position_update_interval = std::chrono::seconds(1);
  std::vector<std::filesystem::path> local_file_directories;
};

// The normalisation settings, one debug line each, as the player logs them
// when it is created; nothing while normalisation is off.
void log_normalisation_settings(const PlayerConfig& config);

}  // namespace qs
