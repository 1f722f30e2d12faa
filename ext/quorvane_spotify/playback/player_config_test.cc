/*
 * Checks that the default limiter coefficients match their closed form and convert back to 5 ms
 * and 100 ms. It also checks that the normalisation settings are logged line by line in order for
 * each method, and not at all when normalisation is off.
 */
#include "playback/player_config.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testkit/log_capture.h"

namespace qs {
namespace {

TEST(PlayerConfig, DefaultCoefficientsGiveBackTheirDurations) {
  const PlayerConfig config;
  // 441 and 8820 are 5 ms and 100 ms multiplied by 88200 samples a second.
  EXPECT_EQ(config.normalisation_attack_cf, std::exp(-1.0 / 441.0));
  EXPECT_EQ(config.normalisation_release_cf, std::exp(-1.0 / 8820.0));
  EXPECT_NEAR(coefficient_to_duration(config.normalisation_attack_cf).count(), 0.005, 1e-12);
  EXPECT_NEAR(coefficient_to_duration(config.normalisation_release_cf).count(), 0.100, 1e-12);
}

TEST(PlayerConfig, LogsTheNormalisationSettingsInOrder) {
  struct Case {
    NormalisationMethod method;
    bool normalisation;
    std::vector<std::string> lines;
  };
  // The basic case stops after the method line, and the disabled case expects no lines at all.
  const Case cases[] = {
      {NormalisationMethod::kDynamic, true,
       {"Normalisation Type: Auto", "Normalisation Pregain: 0.0 dB",
        "Normalisation Threshold: -2.0 dBFS", "Normalisation Method: Dynamic",
        "Normalisation Attack: 5 ms", "Normalisation Release: 100 ms",
        "Normalisation Knee: 5 dB"}},
      {NormalisationMethod::kBasic, true,
       {"Normalisation Type: Auto", "Normalisation Pregain: 0.0 dB",
        "Normalisation Threshold: -2.0 dBFS", "Normalisation Method: Basic"}},
      {NormalisationMethod::kDynamic, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(normalisation_method_name(c.method));
    // A fresh capture for each case keeps each case's lines apart from the others.
    testkit::LogCapture capture;
    PlayerConfig config;
    config.normalisation = c.normalisation;
    config.normalisation_method = c.method;
    log_normalisation_settings(config);
    EXPECT_EQ(capture.messages("brackmoor_playback::player"), c.lines);
  }
}

}  // namespace
}  // namespace qs
