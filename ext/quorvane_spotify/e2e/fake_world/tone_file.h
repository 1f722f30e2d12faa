// The playable track's file: an Ogg Vorbis of tones at amplitude 0.5, another
// frequency each second, behind the service's 167-byte header whose track gain
// is -6 dB.
#pragma once

#include <string>

namespace qs::world {

// The tone of second `second` of the file, in Hz.
inline double tone_frequency(int second) { return 440.0 + 110.0 * (second % 12); }
inline constexpr float kToneAmplitude = 0.5f;
inline constexpr float kTrackGainDb = -6.0f;

struct ToneFile {
  std::string ogg;           // the Ogg Vorbis stream alone
  std::string service_file;  // behind the service's header, as the content server holds it
};

// The file, `seconds` long, made with the ffmpeg program; empty when that
// fails (with the reason on standard error). With `hiss`, a quiet noise
// (-50 dBFS) lies under the tones, and the file holds about as many bytes a
// second as music does (some 20 KB).
ToneFile make_tone_file(int seconds, bool hiss = false);

}  // namespace qs::world
