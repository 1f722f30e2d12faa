// Bytes of any format as a memory stream and as a sample: open, tags and
// chapters, lengths, reads in every output format, seeks, file positions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quorvane_audio.h"

namespace {

// Bounds the decoding work of one input.
constexpr int kReads = 16;
constexpr uint32_t kReadBytes = 4096;

void walk_tag_list(const char* list) {
  if (list == nullptr) return;
  for (const char* entry = list; *entry != '\0'; entry += std::strlen(entry) + 1) {
  }
}

void read_some(uint32_t handle, uint32_t format, std::vector<uint8_t>& buffer) {
  for (int i = 0; i < kReads; ++i) {
    if (QA_ChannelGetData(handle, buffer.data(), format | kReadBytes) <= 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QUORVANE_AUDIO_NULL", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buffer(kReadBytes);
  // The output format follows the input, so every conversion is reached.
  static constexpr uint32_t kFormats[] = {TONIX_SAMPLE_FLOAT, TONIX_SAMPLE_8BITS, 0};
  const uint32_t flags = TONIX_STREAM_DECODE | kFormats[size % 3];
  const uint32_t stream = QA_StreamCreateFile(1, data, 0, size, flags);
  if (stream != 0) {
    walk_tag_list(QA_ChannelGetTags(stream, TONIX_TAG_OGG));
    walk_tag_list(QA_ChannelGetTags(stream, TONIX_TAG_HTTP));
    walk_tag_list(QA_ChannelGetTags(stream, TONIX_TAG_META));
    float bitrate = 0;
    QA_ChannelGetAttribute(stream, TONIX_ATTRIB_BITRATE, &bitrate);
    const uint64_t length = QA_ChannelGetLength(stream, TONIX_POS_BYTE);
    QA_ChannelBytes2Seconds(stream, length);
    read_some(stream, 0, buffer);
    QA_ChannelGetPosition(stream, TONIX_POS_BYTE);
    // Back to the start, to the middle, and past the end.
    const uint64_t targets[] = {0, length == ~uint64_t{0} ? size : length / 2, length + 4096};
    for (uint64_t target : targets) {
      if (QA_ChannelSetPosition(stream, target, TONIX_POS_BYTE)) read_some(stream, 0, buffer);
    }
    for (uint32_t mode = 0; mode <= 9; ++mode) QA_StreamGetFilePosition(stream, mode);
    QA_StreamFree(stream);
  }
  const uint32_t sample = QA_SampleLoad(1, data, 0, static_cast<uint32_t>(size), 1, 0);
  if (sample != 0) QA_SampleFree(sample);
  return 0;
}
