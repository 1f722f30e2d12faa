/*
 * Builds WAV byte images in memory, along with the float signals that fill them. make_signal,
 * tone_signal and noise_signal produce interleaved frames. wav_bytes encodes those frames as a
 * RIFF WAVE file with either a plain or an extensible fmt chunk, and write_wav stores the bytes on
 * disk. rf64_bytes and wav_with_info_entry build headers by hand whose declared sizes disagree
 * with the bytes that follow them. Every multi-byte field goes through the put helpers, which
 * write little-endian.
 */
#include "wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

namespace qa::testing {
namespace {

// Little-endian, low byte first, as RIFF fields require.
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies exactly four chars, so tag must hold at least four.
void put_tag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// The 16-byte "fmt " chunk of plain 16-bit PCM.
void put_pcm16_format(std::vector<uint8_t>& out, int rate, int channels) {
  put_tag(out, "fmt ");
  put32(out, 16);
  // Format tag 1 is integer PCM.
  put16(out, 1);
  put16(out, static_cast<uint16_t>(channels));
  put32(out, static_cast<uint32_t>(rate));
  // Byte rate is rate × channels × 2 bytes; for example, 8000 Hz mono gives 16000.
  put32(out, static_cast<uint32_t>(rate * channels * 2));
  // Block align is the size of one frame, 2 bytes per channel.
  put16(out, static_cast<uint16_t>(channels * 2));
  put16(out, 16);
}

}  // namespace

// The value for frame f, channel c lands at f × channels + c; for example, 3 channels, frame 2,
// channel 1 gives index 7. Zero frames give an empty vector.
std::vector<float> make_signal(int64_t frames, int channels, const std::function<float(int64_t, int)>& value) {
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(f * channels + c)] = value(f, c);
  }
  return samples;
}

std::vector<float> tone_signal(int64_t frames, int channels, int rate) {
  // t is in seconds. Each channel shifts its two sine frequencies by 17 and 29 Hz per channel
  // index, and the amplitudes 0.4 + 0.3 keep the sum within ±0.7, so 16-bit encoding never reaches
  // its clamp.
  return make_signal(frames, channels, [rate](int64_t f, int c) {
    double t = static_cast<double>(f) / rate;
    return static_cast<float>(0.4 * std::sin(2 * M_PI * (331.0 + 17 * c) * t) +
                              0.3 * std::sin(2 * M_PI * (1234.5 + 29 * c) * t));
  });
}

std::vector<float> noise_signal(int64_t frames, int channels, uint32_t seed) {
  // Seeded, so a run repeats its samples. Values are drawn in interleaved order, so each channel
  // gets a different stretch of the sequence.
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> amplitude(-0.5f, 0.5f);
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  for (float& sample : samples) sample = amplitude(generator);
  return samples;
}

std::vector<uint8_t> wav_bytes(const WavFormat& format, const std::vector<float>& interleaved) {
  const int sample_bytes = format.float_samples ? 4 : 2;
  // For example, 1000 stereo 16-bit frames are 2000 samples, or 4000 bytes.
  const auto data_bytes = static_cast<uint32_t>(interleaved.size() * sample_bytes);
  // A nonzero mask selects WAVE_FORMAT_EXTENSIBLE, with a 40-byte fmt body instead of 16.
  const bool extensible = format.channel_mask != 0;
  const uint32_t fmt_bytes = extensible ? 40 : 16;
  std::vector<uint8_t> out;
  // The largest header is 12 bytes of RIFF/WAVE, 48 of extensible fmt chunk and 8 of data header,
  // 68 in all, which fits within 80.
  out.reserve(data_bytes + 80);
  put_tag(out, "RIFF");
  // The RIFF size counts everything after this field. For plain 16-bit with 4000 data bytes: 4 + 8
  // + 16 + 8 + 4000 = 4036.
  put32(out, 4 + 8 + fmt_bytes + 8 + data_bytes);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put32(out, fmt_bytes);
  const uint16_t plain_tag = format.float_samples ? 3 : 1;
  // 0xFFFE marks the extensible layout, which moves the real tag (3 for IEEE float, 1 for integer
  // PCM) into the sub-format below.
  put16(out, extensible ? 0xFFFE : plain_tag);
  put16(out, static_cast<uint16_t>(format.channels));
  put32(out, static_cast<uint32_t>(format.rate));
  put32(out, static_cast<uint32_t>(format.rate * format.channels * sample_bytes));
  put16(out, static_cast<uint16_t>(format.channels * sample_bytes));
  put16(out, static_cast<uint16_t>(sample_bytes * 8));
  if (extensible) {
    // The 22 bytes of extension are valid bits (2), mask (4) and sub-format GUID (16).
    put16(out, 22);
    put16(out, static_cast<uint16_t>(sample_bytes * 8));
    put32(out, format.channel_mask);
    // The sub-format GUID: the plain format tag, then the fixed tail.
    static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    put16(out, plain_tag);
    for (uint8_t b : kGuidTail) out.push_back(b);
  }
  put_tag(out, "data");
  put32(out, data_bytes);
  for (float v : interleaved) {
    if (format.float_samples) {
      uint32_t bits;
      // memcpy takes the float's bit pattern without breaking aliasing rules; put32 then writes it
      // little-endian.
      std::memcpy(&bits, &v, 4);
      put32(out, bits);
    } else {
      // Clamped to [-1, 1] and scaled by 32767, so -1.0 gives -32767. For example, 0.5 gives
      // 16383.5, which lround makes 16384.
      double scaled = std::clamp(static_cast<double>(v), -1.0, 1.0) * 32767.0;
      // Casting through int16 keeps the two's-complement bits of negative values for put16.
      put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(scaled))));
    }
  }
  return out;
}

std::vector<uint8_t> rf64_bytes(int rate, int channels, const std::vector<int16_t>& interleaved,
                                uint64_t declared_frames) {
  std::vector<uint8_t> out;
  put_tag(out, "RF64");
  // All ones in the RIFF size makes a reader take sizes from the ds64 chunk.
  put32(out, 0xFFFFFFFF);
  put_tag(out, "WAVE");
  put_tag(out, "ds64");
  // The ds64 body is three 8-byte fields and a 4-byte table length: 28 bytes.
  put32(out, 28);
  put64(out, 0);                      // RIFF size
  put64(out, uint64_t{1} << 40);      // data size: beyond the file, so the count is believed
  put64(out, declared_frames);        // sample count
  put32(out, 0);                      // table length
  put_pcm16_format(out, rate, channels);
  put_tag(out, "data");
  put32(out, 0xFFFFFFFF);
  // Only the samples given are written, whatever declared_frames claims.
  for (int16_t v : interleaved) put16(out, static_cast<uint16_t>(v));
  return out;
}

// Each enclosing size is derived from claimed_bytes, so the RIFF and LIST chunks look large enough
// to hold the INAM entry. The file still ends 4 bytes after the entry's size field: 12 + 24 + 12 +
// 8 + 4 = 60 bytes.
std::vector<uint8_t> wav_with_info_entry(uint32_t claimed_bytes) {
  std::vector<uint8_t> out;
  put_tag(out, "RIFF");
  put32(out, claimed_bytes + 0x40);
  put_tag(out, "WAVE");
  put_pcm16_format(out, 8000, 1);
  put_tag(out, "LIST");
  put32(out, claimed_bytes + 0x10);
  put_tag(out, "INFO");
  put_tag(out, "INAM");
  put32(out, claimed_bytes);
  put32(out, 0);
  return out;
}

// Returns the stream's state after the write, so a path that can't be opened, or a failed write,
// gives false.
bool write_wav(const std::string& path, const WavFormat& format, const std::vector<float>& interleaved) {
  std::vector<uint8_t> bytes = wav_bytes(format, interleaved);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace qa::testing
