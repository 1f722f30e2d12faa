// Effect parameter blocks as callers write them (any bytes: NaN, infinities,
// huge delays) over audio of any value, read back through a decoding channel.
//
// Input: type, channels, rate, the 28-byte block, then float samples.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "quorvane_audio.h"
#include "src/effects/effect_parameters.h"

namespace {

constexpr uint32_t kTypes[] = {
    TONIX_FX_TFX_ROTATE,     TONIX_FX_TFX_PEAKEQ, TONIX_FX_TFX_DAMP, TONIX_FX_TFX_AUTOWAH,
    TONIX_FX_TFX_PHASER,     TONIX_FX_TFX_CHORUS, TONIX_FX_TFX_DISTORTION, TONIX_FX_TFX_COMPRESSOR2,
    TONIX_FX_TFX_BQF,        TONIX_FX_TFX_ECHO4,  TONIX_FX_TFX_FREEVERB};
constexpr uint32_t kRates[] = {8000, 22050, 44100, 48000};
constexpr size_t kHeader = 3 + qa::kMaxParameterBytes;
constexpr size_t kMaxFrames = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QUORVANE_AUDIO_NULL", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const uint32_t type = kTypes[data[0] % std::size(kTypes)];
  const uint32_t channels = 1 + data[1] % 8;
  const uint32_t rate = kRates[data[2] % std::size(kRates)];
  const uint8_t* block = data + 3;
  const size_t frames = std::min((size - kHeader) / (4 * channels), kMaxFrames);

  const uint32_t stream = QA_StreamCreate(rate, channels, TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT, STREAMPROC_PUSH,
                                          nullptr);
  if (stream == 0) return 0;
  const uint32_t effect = QA_ChannelSetFX(stream, type, 0);
  if (effect == 0) abort();
  if (!QA_FXSetParameters(effect, block)) abort();
  const int block_size = qa::parameter_block_size(type);
  uint8_t read_back[qa::kMaxParameterBytes];
  // Blocks are used as given: what was set reads back unchanged.
  if (!QA_FXGetParameters(effect, read_back) || std::memcmp(read_back, block, static_cast<size_t>(block_size)) != 0) {
    abort();
  }

  const auto bytes = static_cast<uint32_t>(frames * channels * 4);
  std::vector<float> out(frames * channels + 1);
  for (int pass = 0; pass < 2; ++pass) {
    QA_StreamPutData(stream, data + kHeader, bytes);
    QA_ChannelGetData(stream, out.data(), TONIX_DATA_FLOAT | bytes);
    QA_FXReset(effect);
  }
  QA_StreamFree(stream);
  return 0;
}
