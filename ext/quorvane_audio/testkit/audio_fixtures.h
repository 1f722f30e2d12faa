// Audio fixtures made at test time in a temporary folder: WAV files written
// by the kit, and FLAC, Ogg Vorbis, Matroska and MP3 files made from them by
// the ffmpeg program (FFmpeg's own encoders and muxers) or the lame program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "temporary_folder.h"
#include "wav_writer.h"

namespace qa::testing {

using quorvane::testing::TemporaryFolder;

// Runs ffmpeg with `arguments` after its quiet, overwrite-always options;
// false (with the program's messages in *errors) when it fails.
bool run_ffmpeg(const std::vector<std::string>& arguments, std::string* errors = nullptr);

// Encodes `wav` into `output` with the given codec options
// (for example {"-c:a", "flac"}).
bool encode(const std::string& wav, const std::string& output, const std::vector<std::string>& codec_options);

// Encodes `wav` into the MP3 file `output` with the lame program and its
// options (for example {"-b", "128"}).
bool encode_with_lame(const std::string& wav, const std::string& output, const std::vector<std::string>& options);

// A Matroska file holding `wav` with a title and chapters starting at the
// given times in milliseconds (untitled).
bool write_matroska_with_chapters(const std::string& wav, const std::string& output, const std::string& title,
                                  const std::vector<int64_t>& chapter_starts_ms, int64_t end_ms);

// A Matroska file with two audio streams; the second is marked default.
bool write_two_stream_matroska(const std::string& first_wav, const std::string& second_wav,
                               const std::string& output);

// `size` random bytes from a fixed seed.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);

// The process's peak resident memory so far: a test that must not allocate
// what a crafted file claims compares it before and after.
int64_t peak_resident_bytes();

}  // namespace qa::testing
