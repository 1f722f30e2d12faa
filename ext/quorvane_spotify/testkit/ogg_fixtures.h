// Ogg files as the service delivers them, and damaged ones, made from an
// ordinary Ogg Vorbis file's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qs::testkit {

// The service's 167-byte header in front of the Ogg stream: no "OggS" at its
// start, and the four gains (track gain dB, track peak, album gain dB, album
// peak) as little-endian f32 at byte 144.
std::vector<std::uint8_t> wrap_service_ogg(const std::vector<std::uint8_t>& ogg,
                                           const std::array<float, 4>& gains);

// Sets bit 0 of the first byte of the first packet on the `audio_page`th page
// that begins with a fresh audio packet (0 is the first after the headers),
// marking that packet as a header a decoder must refuse; the page's CRC is
// recomputed so that only the packet is damaged. Returns false when there is
// no such page.
bool damage_ogg_packet(std::vector<std::uint8_t>& ogg, int audio_page);

// The page checksum: CRC-32 with polynomial 0x04C11DB7, initial value 0,
// unreflected, over the page with its checksum field zeroed.
std::uint32_t ogg_page_crc(const std::uint8_t* page, std::size_t size);

}  // namespace qs::testkit
