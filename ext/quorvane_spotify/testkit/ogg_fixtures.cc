#include "ogg_fixtures.h"

#include <cstring>

#include "common/compiler_warnings.h"

namespace qs::testkit {
namespace {

constexpr std::size_t kServiceHeaderSize = 167;
constexpr std::size_t kGainsOffset = 144;
constexpr std::size_t kPageHeaderSize = 27;  // then the segment table
constexpr std::size_t kCrcOffset = 22;

void put_u32_le(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> wrap_service_ogg(const std::vector<std::uint8_t>& ogg,
                                           const std::array<float, 4>& gains) {
  std::vector<std::uint8_t> file(kServiceHeaderSize, 0x5A);
  for (std::size_t i = 0; i < gains.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &gains[i], sizeof bits);
    put_u32_le(file.data() + kGainsOffset + 4 * i, bits);
  }
  // GCC 12 -O3 false positive: the append taken for a read past the vector's end; the first hides the second.
  QUORVANE_GCC_IGNORE_BEGIN("-Warray-bounds")
  QUORVANE_GCC_IGNORE_BEGIN("-Wstringop-overread")
  file.insert(file.end(), ogg.begin(), ogg.end());
  QUORVANE_GCC_IGNORE_END
  QUORVANE_GCC_IGNORE_END
  return file;
}

std::uint32_t ogg_page_crc(const std::uint8_t* page, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = (i >= kCrcOffset && i < kCrcOffset + 4) ? 0 : page[i];
    crc ^= std::uint32_t{byte} << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

bool damage_ogg_packet(std::vector<std::uint8_t>& ogg, int audio_page) {
  // Header pages carry granule position 0; audio pages a later one (or -1
  // when no packet ends on them).
  std::size_t offset = 0;
  int seen = -1;
  while (offset + kPageHeaderSize <= ogg.size() && std::memcmp(&ogg[offset], "OggS", 4) == 0) {
    std::uint8_t* page = &ogg[offset];
    const std::size_t segments = page[26];
    if (offset + kPageHeaderSize + segments > ogg.size()) return false;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += page[kPageHeaderSize + i];
    const std::size_t size = kPageHeaderSize + segments + body;
    if (offset + size > ogg.size()) return false;
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | page[6 + i];
    const bool audio = granule != 0 && granule != ~std::uint64_t{0};
    if (audio) ++seen;
    // A page that continues a packet holds its tail first: the new packet
    // begins after the first lacing value below 255.
    std::size_t first_segment = 0;
    std::size_t first_byte = 0;
    if ((page[5] & 1) != 0) {
      while (first_segment < segments && page[kPageHeaderSize + first_segment] == 255) {
        first_byte += 255;
        ++first_segment;
      }
      if (first_segment < segments) first_byte += page[kPageHeaderSize + first_segment++];
    }
    if (audio && seen >= audio_page && first_segment < segments) {
      page[kPageHeaderSize + segments + first_byte] |= 1;
      put_u32_le(page + kCrcOffset, ogg_page_crc(page, size));
      return true;
    }
    offset += size;
  }
  return false;
}

}  // namespace qs::testkit
