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

// What lies under the tones: nothing, a quiet hiss (-50 dBFS), with which
// the file holds about as many bytes a second as music does (some 25 KB), or
// a noise (-40 dBFS) with which it holds as many as a dense stream of some
// 330 kbit/s (some 41 KB).
enum class Backdrop { kNone, kHiss, kNoise };

// The file, `seconds` long, made with the ffmpeg program; empty when that
// fails (with the reason on standard error).
ToneFile make_tone_file(int seconds, Backdrop backdrop = Backdrop::kNone);

}  // namespace qs::world
