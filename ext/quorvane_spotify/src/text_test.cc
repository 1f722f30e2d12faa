/*
 * Checks the text helpers: null and NUL-stopped arguments, replacement of invalid bytes, paths
 * that keep their UTF-8 bytes, and owned copies that refuse inner NUL.
 */
#include "src/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qs {
namespace {

#define FFFD "\xEF\xBF\xBD"

TEST(TextArgument, NullReadsAsEmptyAndBytesStopAtNul) {
  EXPECT_EQ(text_argument(nullptr), "");
  // The literal decays to const char*, so reading stops at its embedded NUL.
  EXPECT_EQ(text_argument("ab\0cd"), "ab");
  EXPECT_EQ(text_argument("\xFF\xFE"), FFFD FFFD);
}

TEST(PathArgument, KeepsTheUtf8Bytes) {
  EXPECT_EQ(path_argument("/tmp/K\xC3\xB6ln/spotify.log").native(), "/tmp/K\xC3\xB6ln/spotify.log");
  EXPECT_EQ(path_argument("").native(), "");
}

TEST(OwnedText, CopiesWithNulAndRefusesInnerNul) {
  char* empty = make_owned_text("");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  release_owned_text(empty);

  char* text = make_owned_text("K\xC3\xB6ln");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "K\xC3\xB6ln");
  release_owned_text(text);

  // The explicit length 3 keeps the inner NUL inside the std::string, so make_owned_text sees it
  // and refuses.
  EXPECT_EQ(make_owned_text(std::string("a\0b", 3)), nullptr);
  release_owned_text(nullptr);
}

}  // namespace
}  // namespace qs
