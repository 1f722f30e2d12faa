/*
 * Checks the frame codec against hand-written bytes: a decoded header, an encoded header and
 * request, and the appenders for little-endian u32 values and length-prefixed strings.
 */
#include "core/frame_codec.h"

#include <gtest/gtest.h>

namespace quorvane::bridge::testing {
namespace {

TEST(FrameCodec, DecodesHeaderFieldsLittleEndian) {
  // Control byte 0x1C splits into version 1 in the high nibble and command 12 in the low nibble,
  // and 56 34 12, read least significant first, give length 0x123456.
  const std::array<std::uint8_t, 8> bytes = {0xED, 0xFE, 0xED, 0xAC, 0x1C, 0x56, 0x34, 0x12};
  const FrameHeader header = DecodeFrameHeader(bytes);
  EXPECT_EQ(header.magic, 0xACEDFEEDu);
  EXPECT_EQ(header.version, 1);
  EXPECT_EQ(header.command, 12);
  EXPECT_EQ(header.length, 0x123456u);
}

TEST(FrameCodec, EncodesResponseHeaderAndRequests) {
  const auto header = EncodeFrameHeader(13, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(header.begin(), header.end()),
            (std::vector<std::uint8_t>{0xED, 0xFE, 0xED, 0xAC, 0x1D, 0x04, 0x00, 0x00}));
  const std::uint8_t volume[] = {0x64, 0, 0, 0};
  EXPECT_EQ(EncodeRequest(5, volume),
            (std::vector<std::uint8_t>{0xED, 0xFE, 0xED, 0xAC, 0x15, 0x04, 0x00, 0x00, 0x64, 0,
                                       0, 0}));
}

TEST(FrameCodec, AppendsU32AndStrings) {
  std::vector<std::uint8_t> data;
  AppendU32(data, 0x80070490u);
  AppendString(data, "hé");
  // The string count is 3 because it counts bytes: é takes two bytes in UTF-8.
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x90, 0x04, 0x07, 0x80, 3, 0, 0, 0, 'h', 0xC3, 0xA9}));
}

}  // namespace
}  // namespace quorvane::bridge::testing
