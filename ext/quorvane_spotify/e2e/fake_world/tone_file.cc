/*
 * Builds a stereo test track whose tone changes pitch each second, optionally mixed with a
 * repeatable pseudo-random backdrop. It writes the samples as a float WAV and encodes them to Ogg
 * Vorbis in a temporary folder. It returns the raw Ogg bytes and a copy wrapped with gain data. If
 * writing or encoding fails, it reports to stderr and returns an empty ToneFile.
 */
#include "e2e/fake_world/tone_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include "audio_fixtures.h"
#include "testkit/ogg_fixtures.h"

namespace qs::world {
namespace {

constexpr double kHissAmplitude = 0.003;
constexpr double kNoiseAmplitude = 0.01;

}  // namespace

ToneFile make_tone_file(int seconds, Backdrop backdrop) {
  const double backdrop_amplitude = backdrop == Backdrop::kNoise  ? kNoiseAmplitude
                                    : backdrop == Backdrop::kHiss ? kHissAmplitude
                                                                  : 0.0;
  constexpr int kRate = 44100;
  // Phase carried across seconds, so that no click marks the change.
  std::vector<double> phase_at(static_cast<std::size_t>(seconds) + 1, 0.0);
  for (int s = 0; s < seconds; ++s) {
    // Each full second advances the phase by 2π times that second's frequency, folded into [0,
    // 2π). This lets the generator start any second exactly where the previous one ended.
    phase_at[static_cast<std::size_t>(s) + 1] =
        std::fmod(phase_at[static_cast<std::size_t>(s)] + 2.0 * std::numbers::pi * tone_frequency(s), 2.0 * std::numbers::pi);
  }
  std::uint32_t noise = 1;  // a fixed sequence: the same file every run
  const std::vector<float> signal =
      qa::testing::make_signal(static_cast<std::int64_t>(seconds) * kRate, 2, [&](std::int64_t frame, int) {
        const int second = static_cast<int>(frame / kRate);
        const double t = static_cast<double>(frame % kRate) / kRate;
        const double phase = phase_at[static_cast<std::size_t>(second)] + 2.0 * std::numbers::pi * tone_frequency(second) * t;
        double sample = kToneAmplitude * std::sin(phase);
        if (backdrop != Backdrop::kNone) {
          // Linear congruential step, wrapping modulo 2^32. The state advances on every generator
          // call.
          noise = noise * 1664525u + 1013904223u;
          // Dividing by 2^31 and subtracting 1 maps the state from 0..2^32-1 onto roughly -1..1
          // before scaling.
          sample += backdrop_amplitude * (static_cast<double>(noise) / 2147483648.0 - 1.0);
        }
        return static_cast<float>(sample);
      });
  quorvane::testing::TemporaryFolder folder;
  const std::string wav = folder.file("tones.wav");
  const std::string ogg = folder.file("tones.ogg");
  if (!qa::testing::write_wav(wav, qa::testing::WavFormat{.rate = kRate, .channels = 2, .float_samples = true}, signal) ||
      !qa::testing::encode(wav, ogg, {"-c:a", "libvorbis", "-q:a", backdrop == Backdrop::kNoise ? "9" : "8"})) {
    std::fprintf(stderr, "qs_fake_world: could not make the tone file\n");
    return {};
  }
  std::ifstream file(ogg, std::ios::binary);
  const std::vector<std::uint8_t> raw{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto wrapped = testkit::wrap_service_ogg(raw, {kTrackGainDb, kToneAmplitude, kTrackGainDb, kToneAmplitude});
  return ToneFile{std::string(raw.begin(), raw.end()), std::string(wrapped.begin(), wrapped.end())};
}

}  // namespace qs::world
