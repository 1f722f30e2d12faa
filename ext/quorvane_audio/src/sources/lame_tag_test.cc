/*
 * Builds information frames field by field and checks what parse_lame_tag reads from each MPEG
 * version and channel mode. It also checks that the parser refuses another encoder, a wrong tag,
 * side information of the wrong size, layer II and frames cut short. A second table checks
 * id3v2_tag_size on plain sizes, the footer flag, a size byte with its top bit set, a wrong marker
 * and a short header.
 */
#include "src/sources/lame_tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qa::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// An information frame written out field by field: header, side
// information (zeros), tag, flags, the fields the flags name (zeros), the
// encoder's name padded to 9 bytes, 12 bytes up to the delay, then delay and
// padding in 12 bits each.
Bytes information_frame(Bytes header, size_t side_information, const std::string& tag, uint32_t flags,
                        const std::string& encoder, int delay, int padding) {
  Bytes frame = std::move(header);
  frame.resize(frame.size() + side_information, 0);
  frame.insert(frame.end(), tag.begin(), tag.end());
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(flags >> shift));
  // These sizes match the ones parse_lame_tag skips for each flag bit, so the encoder name lands
  // where the parser looks for it.
  const size_t fields = (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
  frame.resize(frame.size() + fields, 0x55);
  std::string name = encoder;
  // The name is padded to 9 bytes and followed by 12 more, so the delay starts 21 bytes after the
  // name, the offset the parser reads.
  name.resize(9, ' ');
  frame.insert(frame.end(), name.begin(), name.end());
  frame.resize(frame.size() + 12, 0xAA);
  // Delay and padding are split into three bytes: the delay's high 8 bits, then its low 4 bits
  // beside the padding's high 4 bits, then the padding's low 8 bits. For example, 576 and 1116
  // become 0x24, 0x04, 0x5C.
  frame.push_back(static_cast<uint8_t>(delay >> 4));
  frame.push_back(static_cast<uint8_t>(((delay & 0xF) << 4) | (padding >> 8)));
  frame.push_back(static_cast<uint8_t>(padding & 0xFF));
  return frame;
}

TEST(LameTag, DelayAndPaddingOfEachLayout) {
  // In the second byte, 0xFB holds version 3 and layer 1, 0xF3 holds version 2, 0xE3 holds version
  // 0, and 0xFD holds layer 2. In the fourth byte, 0xC4 sets channel mode 3 (mono) and 0x64 sets
  // mode 1.
  const Bytes mpeg1_stereo = {0xFF, 0xFB, 0x90, 0x64};
  const Bytes mpeg1_mono = {0xFF, 0xFB, 0x90, 0xC4};
  const Bytes mpeg2_stereo = {0xFF, 0xF3, 0x90, 0x64};
  const Bytes mpeg25_mono = {0xFF, 0xE3, 0x90, 0xC4};
  const Bytes layer2 = {0xFF, 0xFD, 0x90, 0x64};
  // Kept whole so that the cut cases below are built from it.
  Bytes whole = information_frame(mpeg1_stereo, 32, "Info", 0xF, "LAME3.100", 576, 1116);
  struct Case {
    const char* what;
    Bytes frame;
    bool found;
    int delay, padding;
  };
  // The mono MPEG-1 frame built with 32 bytes of side information is looked at 17 bytes in, where
  // it holds zeros instead of a tag. Forty bytes end right after the tag, before the four flag
  // bytes. Dropping the first byte leaves 0xFB where the 0xFF sync byte belongs.
  const Case cases[] = {
      {"MPEG-1 stereo, every field", whole, true, 576, 1116},
      {"MPEG-1 mono, Xing", information_frame(mpeg1_mono, 17, "Xing", 0xF, "LAME3.99r", 576, 4095), true, 576, 4095},
      {"MPEG-2 stereo, no quality", information_frame(mpeg2_stereo, 17, "Info", 0x7, "Lavc59.37", 1105, 0), true,
       1105, 0},
      {"MPEG-2.5 mono, frames only", information_frame(mpeg25_mono, 9, "Xing", 0x1, "Lavf", 4095, 529), true, 4095,
       529},
      {"another encoder", information_frame(mpeg1_stereo, 32, "Info", 0xF, "GOGO", 576, 1116), false, 0, 0},
      {"no information frame", information_frame(mpeg1_stereo, 32, "Data", 0xF, "LAME3.100", 576, 1116), false, 0, 0},
      {"side information of another layout", information_frame(mpeg1_mono, 32, "Info", 0xF, "LAME", 576, 1), false, 0,
       0},
      {"layer II", information_frame(layer2, 32, "Info", 0xF, "LAME3.100", 576, 1116), false, 0, 0},
      {"cut before the padding", Bytes(whole.begin(), whole.end() - 1), false, 0, 0},
      {"cut inside the flags", Bytes(whole.begin(), whole.begin() + 40), false, 0, 0},
      {"no frame header", Bytes(whole.begin() + 1, whole.end()), false, 0, 0},
      {"empty", {}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<LameTag> tag = parse_lame_tag(c.frame);
    // Because this is ASSERT_EQ, the first case whose presence differs ends the whole test, so the
    // cases after it go unchecked.
    ASSERT_EQ(tag.has_value(), c.found);
    if (!tag) continue;
    EXPECT_EQ(tag->delay, c.delay);
    EXPECT_EQ(tag->padding, c.padding);
  }
}

TEST(LameTag, Id3v2TagSizes) {
  struct Case {
    const char* what;
    Bytes header;
    int64_t size;
  };
  // Four 0x7F bytes set all 28 size bits, giving 0x0FFFFFFF. A size byte of 0x80 or a header
  // shorter than 10 bytes gives 0.
  const Case cases[] = {
      {"257 bytes", {'I', 'D', '3', 4, 0, 0x00, 0, 0, 0x02, 0x01}, 10 + 257},
      {"with a footer", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x02, 0x01}, 10 + 257 + 10},
      {"the largest", {'I', 'D', '3', 3, 0, 0x00, 0x7F, 0x7F, 0x7F, 0x7F}, 10 + 0x0FFFFFFF},
      {"a size byte above 7 bits", {'I', 'D', '3', 4, 0, 0x00, 0, 0, 0x80, 0x01}, 0},
      {"no tag", {'T', 'A', 'G', 4, 0, 0x00, 0, 0, 0x02, 0x01}, 0},
      {"too short", {'I', 'D', '3', 4, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(id3v2_tag_size(c.header), c.size);
  }
}

}  // namespace
}  // namespace qa::testing
