// The encoder delay and padding that an MP3 file declares in the LAME
// extension of its information frame (the "Xing" or "Info" frame that
// encoders put first). FFmpeg trims the delay at the start and the padding
// at the end while decoding, but counts neither out of the stream's
// declared duration.
//
// The information frame, from its header on:
//
//   +0       frame header (4 bytes): sync, version, layer III, channel mode
//   +4       side information: 32 bytes (MPEG-1 stereo), 17 (MPEG-1 mono,
//            MPEG-2/2.5 stereo) or 9 (MPEG-2/2.5 mono)
//   tag      "Xing" or "Info", then 4 bytes of flags (big-endian) naming
//            the optional fields that follow: frames (bit 0, 4 bytes),
//            bytes (bit 1, 4 bytes), table of contents (bit 2, 100 bytes),
//            quality (bit 3, 4 bytes)
//   ext      encoder name (9 bytes, "LAME...", "Lavf..." or "Lavc...")
//   ext+21   delay (12 bits) and padding (12 bits), big-endian
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qa {

struct LameTag {
  int delay = 0;    // frames the encoder added before the audio
  int padding = 0;  // frames it added after the audio
};

// Bytes of the ID3v2 tag that `header` (its first 10 bytes) starts, footer
// included; 0 when the bytes start no ID3v2 tag.
int64_t id3v2_tag_size(std::span<const uint8_t> header);

// The tag of the information frame that `frame` starts with, or nothing
// when `frame` is no information frame of a known encoder.
std::optional<LameTag> parse_lame_tag(std::span<const uint8_t> frame);

}  // namespace qa
