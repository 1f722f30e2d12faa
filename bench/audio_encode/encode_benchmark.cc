// 60 seconds of 44.1 kHz stereo float encoded to MP3 at 128 kbit/s three
// ways: through the engine's QA_Encode_Write, through LAME directly with the
// engine's settings, and by the lame command on the same audio (16-bit WAV).
// Rates are audio frames encoded per second.
#include <benchmark/benchmark.h>
#include <lame/lame.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>


#include "quorvane_audio.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;

// Local to this file: the encode benchmarks run at 44.1 kHz whatever rate the DSP benchmarks use.
constexpr int kRate = 44100;
constexpr int kSeconds = 60;
// 44100 × 60 = 2,646,000 stereo frames per iteration.
constexpr int64_t kFrames = int64_t{kRate} * kSeconds;
constexpr int64_t kPieceFrames = 8192;  // the engine's own piece size

// Three drifting tones and a little noise: busier than a pure sine, as music is.
const std::vector<float>& test_audio() {
  // Built once on first call, before any timing loop starts, and shared by all three benchmarks;
  // samples are interleaved left/right.
  static const std::vector<float> audio = [] {
    std::vector<float> samples(static_cast<size_t>(2 * kFrames));
    uint32_t noise = 12345;
    for (int64_t i = 0; i < kFrames; ++i) {
      double t = static_cast<double>(i) / kRate;
      // A 220 Hz tone whose frequency wobbles by up to 20 Hz, plus 660 Hz and 3520 Hz; the
      // amplitudes sum to 0.6, and with hiss the peak stays near 0.61, so the 16-bit WAV below
      // never clips.
      double tone = 0.3 * std::sin(2 * M_PI * (220.0 + 20.0 * std::sin(0.5 * t)) * t) +
                    0.2 * std::sin(2 * M_PI * 660.0 * t) + 0.1 * std::sin(2 * M_PI * 3520.0 * t);
      // A 32-bit linear congruential step; unsigned arithmetic wraps modulo 2^32, and the fixed
      // seed gives the same audio on every run.
      noise = noise * 1664525u + 1013904223u;
      // The top 24 bits scaled to [0, 1), centred and scaled by 0.02, give hiss in [-0.01, 0.01).
      float hiss = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.02f;
      samples[static_cast<size_t>(2 * i)] = static_cast<float>(tone) + hiss;
      // The right channel is the tone at 0.8 with inverted hiss, so the channels differ and joint
      // stereo has side content to code.
      samples[static_cast<size_t>(2 * i + 1)] = static_cast<float>(tone * 0.8) - hiss;
    }
    return samples;
  }();
  return audio;
}

fs::path scratch_path(const std::string& name) {
  // One folder for the whole process, created on the first call; every scratch file of this
  // program lives in it.
  static const quorvane::testing::TemporaryFolder folder;
  return folder.path() / name;
}

void set_rate(benchmark::State& state) {
  // kIsIterationInvariantRate multiplies kFrames by the iteration count and divides by elapsed
  // time, giving frames encoded per second.
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EngineEncodeWrite(benchmark::State& state) {
  const std::vector<float>& audio = test_audio();
  const fs::path file = scratch_path("engine.mp3");
  for (auto _ : state) {
    // The stream only carries the encoder's format; the audio reaches the encoder through
    // QA_Encode_Write, not by reading the stream.
    uint32_t stream = QA_StreamCreate(kRate, 2, TONIX_SAMPLE_FLOAT | TONIX_STREAM_DECODE, STREAMPROC_DUMMY, nullptr);
    uint32_t encoder = QA_Encode_MP3_StartFile(stream, nullptr, 0, file.c_str());
    if (encoder == 0) {
      state.SkipWithError("QA_Encode_MP3_StartFile failed");
      break;
    }
    // One second per call, as a recording application writes.
    for (int64_t frame = 0; frame < kFrames; frame += kRate) {
      // Each call hands 44100 × 2 × 4 = 352,800 bytes, so a full iteration is 60 calls.
      QA_Encode_Write(encoder, audio.data() + 2 * frame, static_cast<uint32_t>(kRate * 2 * sizeof(float)));
    }
    // The encoder is stopped before the stream it was started on is freed.
    QA_Encode_Stop(encoder);
    QA_StreamFree(stream);
  }
  set_rate(state);
  fs::remove(file);
}
BENCHMARK(BM_EngineEncodeWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: LAME called directly with the engine's settings and pieces.
void BM_RawLame(benchmark::State& state) {
  const std::vector<float>& audio = test_audio();
  const fs::path file = scratch_path("raw.mp3");
  // Sized at 1.25 × piece frames + 7200 bytes: 8192 + 2048 + 7200 = 17,440.
  std::vector<unsigned char> output(static_cast<size_t>(kPieceFrames + kPieceFrames / 4 + 7200));
  for (auto _ : state) {
    lame_t lame = lame_init();
    lame_set_in_samplerate(lame, kRate);
    lame_set_num_channels(lame, 2);
    lame_set_mode(lame, JOINT_STEREO);
    lame_set_VBR(lame, vbr_off);
    lame_set_brate(lame, 128);
    lame_set_quality(lame, 5);
    lame_set_write_id3tag_automatic(lame, 0);
    id3tag_init(lame);
    lame_init_params(lame);
    // Opened for update because lame_mp3_tags_fid goes back into the file after the audio is
    // written.
    std::FILE* out = std::fopen(file.c_str(), "w+b");
    for (int64_t frame = 0; frame < kFrames; frame += kPieceFrames) {
      // Only the last piece is short: 2,646,000 − 322 × 8192 = 8,176 frames.
      int count = static_cast<int>(std::min(kPieceFrames, kFrames - frame));
      int produced = lame_encode_buffer_interleaved_ieee_float(lame, audio.data() + 2 * frame, count, output.data(),
                                                                static_cast<int>(output.size()));
      // LAME can return 0 while it buffers input, so nothing is written then.
      if (produced > 0) std::fwrite(output.data(), 1, static_cast<size_t>(produced), out);
    }
    // Flushing drains the frames LAME still holds, so all 60 s reach the file before the tag step.
    int flushed = lame_encode_flush(lame, output.data(), static_cast<int>(output.size()));
    if (flushed > 0) std::fwrite(output.data(), 1, static_cast<size_t>(flushed), out);
    lame_mp3_tags_fid(lame, out);
    std::fclose(out);
    lame_close(lame);
  }
  set_rate(state);
  fs::remove(file);
}
BENCHMARK(BM_RawLame)->Unit(benchmark::kMillisecond)->UseRealTime();

void write_wav16(const fs::path& path, const std::vector<float>& audio) {
  std::vector<int16_t> pcm(audio.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    // Clamped to [-1, 1], then scaled by 32767 and rounded, so full scale maps to ±32767.
    pcm[i] = static_cast<int16_t>(std::lround(std::fmax(-1.0f, std::fmin(1.0f, audio[i])) * 32767.0f));
  }
  // 2,646,000 frames × 2 channels × 2 bytes = 10,584,000 bytes.
  const uint32_t data_bytes = static_cast<uint32_t>(pcm.size() * 2);
  // Writes the value's bytes in host order, which matches WAV's little-endian fields on a
  // little-endian host.
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  // RIFF size is 36 plus the data; a 16-byte fmt chunk: PCM format 1, 2 channels, 44100 Hz, byte
  // rate 44100 × 4 = 176,400, block align 4, 16 bits.
  std::string header = "RIFF" + u32(36 + data_bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(kRate) +
                       u32(kRate * 4) + u16(4) + u16(16) + "data" + u32(data_bytes);
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(pcm.data()), data_bytes);
}

// The lame command at 128 kbit/s on the same audio (its own default quality).
void BM_LameCommand(benchmark::State& state) {
  const fs::path input = scratch_path("input.wav");
  const fs::path output = scratch_path("command.mp3");
  write_wav16(input, test_audio());
  // The WAV is written once before timing; each iteration starts a shell and the lame process, so
  // process start-up is part of the figure.
  const std::string command = "lame --quiet -b 128 '" + input.string() + "' '" + output.string() + "'";
  for (auto _ : state) {
    // A non-zero result from system() ends the run with an error rather than timing a failed
    // encode.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the lame command failed");
      break;
    }
  }
  set_rate(state);
  fs::remove(input);
  fs::remove(output);
}
BENCHMARK(BM_LameCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
