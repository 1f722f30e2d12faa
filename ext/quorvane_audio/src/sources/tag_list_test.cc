/*
 * Tests the tag list builders: chapter times for zero, fractional, negative, non-finite and huge
 * starts, upper-cased items and chapter keys with the closing NUL, key cutting at 255 characters,
 * and header text split at line ends.
 */
#include "src/sources/tag_list.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace std::string_literals;

namespace qa::testing {
namespace {

TEST(TagList, ChapterTimes) {
  struct Case {
    double seconds;
    const char* text;
  };
  // 1e12 s is 277777777 hours with 2800 s over, i.e. 46:40; 1e30 s is held at 1e15 s, which leaves
  // the same 2800 s.
  const Case cases[] = {
      {0.0, "00:00:00.000"},   {75.5, "00:01:15.500"},   {59.999, "00:00:59.999"},
      {3600.0, "01:00:00.000"}, {3725.25, "01:02:05.250"}, {-1.0, "00:00:00.000"},
      // Beyond int: a chapter start of a crafted file.
      {1e12, "277777777:46:40.000"}, {std::numeric_limits<double>::quiet_NaN(), "00:00:00.000"},
      {std::numeric_limits<double>::infinity(), "00:00:00.000"}, {1e30, "277777777777:46:40.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(chapter_time(c.seconds), c.text);
  }
}

TEST(TagList, ItemsChaptersAndClosingEntry) {
  std::string list;
  // A lower-case key comes out upper-cased; an '=' in the value stays.
  append_tag_item(list, "title", "Night Train");
  append_tag_item(list, "Artist_x", "a=b");
  // A chapter without a title adds only its start item.
  append_chapter_items(list, 1, 0.0, nullptr);
  append_chapter_items(list, 2, 75.5, "Second");
  close_tag_list(list);
  // The s suffix makes a std::string literal, so the embedded NULs count in the comparison.
  EXPECT_EQ(list,
            "TITLE=Night Train\0ARTIST_X=a=b\0CHAPTER001=00:00:00.000\0CHAPTER002=00:01:15.500\0"
            "CHAPTER002NAME=Second\0\0"s);

  std::string empty;
  close_tag_list(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(TagList, LongKeysAreCutTo255Characters) {
  std::string list;
  // 300 characters of 'k' give a key of 255 'K's.
  append_tag_item(list, std::string(300, 'k'), "v");
  EXPECT_EQ(list, std::string(255, 'K') + "=v\0"s);
}

TEST(TagList, HeaderListTurnsLineEndsIntoNuls) {
  EXPECT_EQ(header_list("icy-name: Radio\nicy-br: 128\n"), "icy-name: Radio\0icy-br: 128\0\0"s);
  // "\r\n" gives two NULs and the closing NUL a third.
  EXPECT_EQ(header_list("a: 1\r\n"), "a: 1\0\0\0"s);
}

}  // namespace
}  // namespace qa::testing
