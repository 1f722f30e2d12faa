/*
 * Reads two fixed layouts from raw bytes and keeps no state. id3v2_tag_size turns the four
 * seven-bit size bytes of an ID3v2 header into the tag's whole length. parse_lame_tag walks an
 * MPEG layer III information frame from its header, past the side information, the tag and the
 * fields its flags name, to the packed delay and padding. Each read is preceded by a check that
 * the bytes reach that far, and any mismatch gives 0 or nothing rather than a partial result.
 */
#include "src/sources/lame_tag.h"

#include <cstring>

namespace qa {
namespace {

constexpr size_t kHeaderBytes = 4;
constexpr size_t kFlagBytes = 4;
constexpr size_t kDelayOffset = 21;  // from the encoder name

uint32_t big_endian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

bool starts_with(std::span<const uint8_t> bytes, size_t at, const char* text) {
  const size_t length = std::strlen(text);
  return at + length <= bytes.size() && std::memcmp(bytes.data() + at, text, length) == 0;
}

}  // namespace

int64_t id3v2_tag_size(std::span<const uint8_t> header) {
  if (header.size() < 10 || !starts_with(header, 0, "ID3")) return 0;
  int64_t size = 0;
  // Example: size bytes 0, 0, 0x02, 0x01 give (2 << 7) | 1 = 257, so the tag is 10 + 257 bytes
  // long.
  for (size_t i = 6; i < 10; ++i) {
    if (header[i] & 0x80) return 0;  // a size byte holds 7 bits
    size = (size << 7) | header[i];
  }
  const bool footer = header[5] & 0x10;
  return 10 + size + (footer ? 10 : 0);
}

std::optional<LameTag> parse_lame_tag(std::span<const uint8_t> frame) {
  if (frame.size() < kHeaderBytes || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (frame[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int layer = (frame[1] >> 1) & 3;    // 1 layer III
  // Version 1 is none of the three versions named above, so it is rejected along with any layer
  // other than III.
  if (version == 1 || layer != 1) return std::nullopt;
  const bool mono = ((frame[3] >> 6) & 3) == 3;
  const size_t side_information = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);

  size_t at = kHeaderBytes + side_information;
  if (!starts_with(frame, at, "Xing") && !starts_with(frame, at, "Info")) return std::nullopt;
  at += 4;
  if (at + kFlagBytes > frame.size()) return std::nullopt;
  const uint32_t flags = big_endian(frame.data() + at, 4);
  at += kFlagBytes;
  // These skips may carry `at` past the end of the frame; the encoder name check and the bound
  // below then refuse the frame.
  if (flags & 1) at += 4;
  if (flags & 2) at += 4;
  if (flags & 4) at += 100;
  if (flags & 8) at += 4;

  if (!starts_with(frame, at, "LAME") && !starts_with(frame, at, "Lavf") && !starts_with(frame, at, "Lavc")) {
    return std::nullopt;
  }
  if (at + kDelayOffset + 3 > frame.size()) return std::nullopt;
  // Example: bytes 0x24 0x04 0x5C give 0x24045C, so the delay is 0x240 = 576 and the padding is
  // 0x45C = 1116.
  const uint32_t packed = big_endian(frame.data() + at + kDelayOffset, 3);
  return LameTag{static_cast<int>(packed >> 12), static_cast<int>(packed & 0xFFF)};
}

}  // namespace qa
