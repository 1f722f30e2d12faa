// Writes WAV files for the engine's tests: 16-bit or float samples, any
// channel count, with or without a channel mask (WAVE_FORMAT_EXTENSIBLE).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qa::testing {

struct WavFormat {
  int rate = 44100;
  int channels = 2;
  bool float_samples = false;  // 32-bit float, else 16-bit signed
  uint32_t channel_mask = 0;   // 0: a plain header without a mask
};

// Interleaved frames, one value per channel: value(frame, channel).
std::vector<float> make_signal(int64_t frames, int channels, const std::function<float(int64_t, int)>& value);

// A signal in which every frame differs from its neighbours: a sum of two
// sines per channel, detuned by channel.
std::vector<float> tone_signal(int64_t frames, int channels, int rate);

// White noise from a fixed seed, another on each channel: no stretch of it
// resembles another, so audio taken from the wrong frame shows.
std::vector<float> noise_signal(int64_t frames, int channels, uint32_t seed);

bool write_wav(const std::string& path, const WavFormat& format, const std::vector<float>& interleaved);

// The same bytes in memory.
std::vector<uint8_t> wav_bytes(const WavFormat& format, const std::vector<float>& interleaved);

// Crafted files whose headers lie.
// An RF64 file of 16-bit samples whose ds64 chunk declares `declared_frames`.
std::vector<uint8_t> rf64_bytes(int rate, int channels, const std::vector<int16_t>& interleaved,
                                uint64_t declared_frames);
// A 60-byte WAV without audio whose RIFF INFO entry claims `claimed_bytes`.
std::vector<uint8_t> wav_with_info_entry(uint32_t claimed_bytes);

}  // namespace qa::testing
