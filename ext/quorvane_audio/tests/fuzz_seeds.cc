// Writes the seed corpora of the engine's fuzz targets at build time:
//   quorvane_audio_fuzz_seeds <memory-stream folder> <effect folder>
// Memory streams: a short tone in the containers and codecs FFmpeg's own
// encoders make, Matroska with a title and chapters, and the crafted files of
// the engine's tests. Effects: every type's default block over a few frames.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "quorvane_audio.h"
#include "src/effects/effect_parameters.h"

namespace qa::testing {
namespace {

// Returns the stream's state after the write, so both a failed open and a failed write give false.
bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

// Reads the whole file; a file that cannot be opened yields an empty vector.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only float.wav, masked.wav and the encoded or concatenated results go into folder. The stereo
// and mono sources stay in the temporary work folder, which is deleted on return.
bool memory_stream_seeds(const std::filesystem::path& folder) {
  TemporaryFolder work;
  const int rate = 8000;
  const std::string stereo = work.file("stereo.wav");
  const std::string mono = work.file("mono.wav");
  // At rate 8000, rate / 20 is 400. The two sources are written first because every encoding below
  // reads from them, and the first failure stops the whole run.
  if (!write_wav(stereo, {rate, 2, false, 0}, tone_signal(rate / 20, 2, rate)) ||
      !write_wav(mono, {rate, 1, false, 0}, tone_signal(rate / 20, 1, rate)) ||
      !write_wav((folder / "float.wav").string(), {rate, 2, true, 0}, tone_signal(64, 2, rate)) ||
      !write_wav((folder / "masked.wav").string(), {rate, 3, false, 0x7}, tone_signal(64, 3, rate))) {
    return false;
  }
  struct Encoding {
    const char* name;
    std::vector<std::string> options;
  };
  // Each entry gives an output name and the FFmpeg-style options passed to encode(). Only the ac3
  // and opus entries add -ar, which sets the output rate instead of keeping the 8000 Hz of the
  // source.
  const Encoding encodings[] = {
      {"tone.flac", {"-c:a", "flac"}},
      {"tone.ogg", {"-c:a", "libvorbis"}},
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}},
      {"tone.ac3", {"-ar", "32000", "-c:a", "ac3", "-b:a", "32k"}},
      {"tone.m4a", {"-c:a", "aac", "-b:a", "16k"}},
      {"tone.opus", {"-ar", "48000", "-c:a", "libopus", "-b:a", "16k"}},
      {"tone.wv", {"-c:a", "wavpack"}},
      {"tone.aiff", {"-c:a", "pcm_s16be"}},
  };
  for (const auto& encoding : encodings) {
    if (!encode(stereo, (folder / encoding.name).string(), encoding.options)) return false;
  }
  if (!write_matroska_with_chapters(mono, (folder / "chapters.mka").string(), "Title", {0, 20}, 50)) {
    return false;
  }
  // Stereo, then mono, in one stream.
  for (const Encoding& encoding : {Encoding{"mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}},
                                   Encoding{"ac3", {"-ar", "32000", "-c:a", "ac3", "-b:a", "32k"}}}) {
    // The same encoder options are used for both halves, so the two byte runs differ only in
    // channel count.
    const std::string first = work.file(std::string("first.") + encoding.name);
    const std::string second = work.file(std::string("second.") + encoding.name);
    if (!encode(stereo, first, encoding.options) || !encode(mono, second, encoding.options)) {
      return false;
    }
    std::vector<uint8_t> both = read_file(first);
    const std::vector<uint8_t> tail = read_file(second);
    // The bytes are joined directly, so the mono data follows the stereo data with nothing between
    // them.
    both.insert(both.end(), tail.begin(), tail.end());
    if (!write_file(folder / (std::string("layout_change.") + encoding.name), both)) return false;
  }
  // 7 * 8 = 56 samples, every one of them 1000.
  const std::vector<int16_t> frames(7 * 8, 1000);
  return write_file(folder / "declared_length.rf64", rf64_bytes(rate, 8, frames, (uint64_t{1} << 61) - 16383)) &&
         write_file(folder / "info_entry.wav", wav_with_info_entry(0x75000000));
}

// The effect target's input: type index, channels, rate index, the block, samples.
bool effect_seeds(const std::filesystem::path& folder) {
  // A type's position in this array is the byte written at the front of its seed, so reordering
  // the array changes which type each seed file names.
  const uint32_t types[] = {TONIX_FX_TFX_ROTATE,     TONIX_FX_TFX_PEAKEQ, TONIX_FX_TFX_DAMP,
                            TONIX_FX_TFX_AUTOWAH,    TONIX_FX_TFX_PHASER, TONIX_FX_TFX_CHORUS,
                            TONIX_FX_TFX_DISTORTION, TONIX_FX_TFX_COMPRESSOR2, TONIX_FX_TFX_BQF,
                            TONIX_FX_TFX_ECHO4,      TONIX_FX_TFX_FREEVERB};
  const std::vector<float> tone = tone_signal(32, 2, 8000);
  for (size_t i = 0; i < std::size(types); ++i) {
    const uint32_t stream = QA_StreamCreate(8000, 2, TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    const uint32_t effect = QA_ChannelSetFX(stream, types[i], 0);
    // The block is zeroed and always kMaxParameterBytes long, whatever the effect fills in. This
    // puts the samples at the fixed offset 3 + kMaxParameterBytes.
    uint8_t block[kMaxParameterBytes] = {};
    // Any type that cannot be created or cannot report its defaults fails the whole seed run.
    if (effect == 0 || !QA_FXGetParameters(effect, block)) return false;
    QA_StreamFree(stream);
    // The three header bytes are i, then 1 and 0.
    std::vector<uint8_t> seed = {static_cast<uint8_t>(i), 1, 0};
    seed.insert(seed.end(), block, block + kMaxParameterBytes);
    const auto* samples = reinterpret_cast<const uint8_t*>(tone.data());
    // The tone's floats are appended as raw bytes in host byte order, tone.size() * sizeof(float)
    // bytes in all.
    seed.insert(seed.end(), samples, samples + tone.size() * sizeof(float));
    // Produces the files type_0 through type_10, one for each entry in types.
    if (!write_file(folder / ("type_" + std::to_string(i)), seed)) return false;
  }
  return true;
}

}  // namespace
}  // namespace qa::testing

// Exits with 2 on wrong usage, 1 if any seed fails, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quorvane_audio_fuzz_seeds <memory-stream folder> <effect folder>\n";
    return 2;
  }
  // Set before either seed writer runs, so every engine call below happens with this variable
  // already in place.
  setenv("QUORVANE_AUDIO_NULL", "1", 1);
  // Creates both folders along with any missing parents; folders that already exist are not an
  // error.
  for (int i = 1; i < argc; ++i) std::filesystem::create_directories(argv[i]);
  // The || short-circuits, so no effect seeds are written if the memory-stream seeds fail.
  if (!qa::testing::memory_stream_seeds(argv[1]) || !qa::testing::effect_seeds(argv[2])) {
    std::cerr << "quorvane_audio_fuzz_seeds: a seed could not be made\n";
    return 1;
  }
  return 0;
}
