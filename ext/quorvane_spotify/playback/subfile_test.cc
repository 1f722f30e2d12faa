/*
 * Drives a window opened at offset 167 on a 1000-byte file through start, end and current seeks,
 * checking the position returned or the refusal and its error text, then reads one byte to see
 * where the file really stands.
 */
#include "playback/subfile.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "playback/memory_byte_source.h"

namespace qs {
namespace {

constexpr std::uint64_t kFileSize = 1000;
constexpr std::uint64_t kOffset = 167;

struct SeekCase {
  const char* name;
  std::uint64_t from;  // window position before the seek
  SeekFrom target;
  std::optional<std::uint64_t> position;  // nothing: refused
  std::uint8_t next_byte;                 // the file byte read next, moved or not
};

TEST(Subfile, SeeksWithinTheWindowOnly) {
  // Refused cases expect the byte at the starting position, 177 for window 10, which shows a
  // refused seek leaves the file unmoved.
  const SeekCase cases[] = {
      {"start 0", 10, SeekFrom::start(0), 0, 167},
      {"start 5", 0, SeekFrom::start(5), 5, 172},
      {"end onto the window's start", 0, SeekFrom::end(-833), 0, 167},
      {"end into the header", 10, SeekFrom::end(-900), std::nullopt, 177},
      {"end before the file", 10, SeekFrom::end(-5000), std::nullopt, 177},
      {"current forward", 10, SeekFrom::current(5), 15, 182},
      {"current back to 0", 10, SeekFrom::current(-10), 0, 167},
      {"current before the window", 10, SeekFrom::current(-11), std::nullopt, 177},
  };
  std::vector<std::uint8_t> bytes(kFileSize);
  // Byte i holds i truncated to eight bits; every position these cases read is below 256, so the
  // byte read equals its file position.
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh window per case, so each starts from the same state.
    auto window = Subfile::open(std::make_unique<MemoryByteSource>(bytes), kOffset, kFileSize);
    ASSERT_TRUE(window);
    EXPECT_EQ(*(*window)->length(), kFileSize - kOffset);
    // The starting window position is set with a start seek, which must return it.
    ASSERT_EQ(*(*window)->seek(SeekFrom::start(c.from)), c.from);
    Result<std::uint64_t> position = (*window)->seek(c.target);
    if (c.position) {
      ASSERT_TRUE(position) << position.error().text();
      EXPECT_EQ(*position, *c.position);
    } else {
      ASSERT_FALSE(position);
      // The window's InvalidInput I/O error is expected to show as kind kInvalidArgument.
      EXPECT_EQ(position.error().kind(), ErrorKind::kInvalidArgument);
      EXPECT_EQ(position.error().error().text(), "newpos would be < self.offset");
    }
    std::uint8_t next = 0;
    ASSERT_EQ(*(*window)->read(std::span(&next, 1)), 1u);
    EXPECT_EQ(next, c.next_byte);
  }
}

}  // namespace
}  // namespace qs
