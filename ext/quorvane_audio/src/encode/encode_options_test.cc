// The encoder's option text: tokens, quoting and the options it knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/encode/encode_options.h"

namespace qa::testing {
namespace {

// Checks the tokenizer and the parser against tables of texts. Tokenizer cases cover spaces,
// escapes, unclosed quotes and truncation at 1023 characters. Parser cases cover bitrate digits
// and saturation, skipped and value-eating tokens, an option left at the end of the text, and
// repeats where the last value wins.
TEST(EncodeOptions, Tokenizes) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  // An all-space text gives no tokens, while an empty quoted pair gives one empty token. The
  // 1500-character cases check that the excess is dropped and that the next token still begins
  // after the following space.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"-b 192", {"-b", "192"}},
      {"  -b   192  ", {"-b", "192"}},
      {R"(--tt "Two Words")", {"--tt", "Two Words"}},
      {R"("say \"hi\"" x)", {R"(say "hi")", "x"}},
      {R"("back\\slash")", {R"(back\slash)"}},
      {R"("ends with\)", {R"(ends with\)"}},
      {R"("unclosed quote)", {"unclosed quote"}},
      {R"(""  a)", {"", "a"}},
      {R"(plain\"x)", {R"(plain\"x)"}},
      {std::string(1500, 'a'), {std::string(1023, 'a')}},
      {"\"" + std::string(1500, 'q') + "\" z", {std::string(1023, 'q'), "z"}},
  };
  for (const auto& c : cases) {
    // The trace shows at most the first 40 characters of the text.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(tokenize_encode_options(c.text), c.tokens);
  }
}

TEST(EncodeOptions, ReadsKnownOptions) {
  struct Case {
    std::string text;
    std::optional<int> bitrate;
    std::optional<std::string> title, artist;
    bool add_id3v2;
  };
  // "-b fast" gives 0 rather than no value, because the option was seen but its value has no
  // leading digits. "-B 320" leaves the bitrate unset: only -b is read, though -B still consumes
  // 320.
  const Case cases[] = {
      {R"(-b 192 --tt "Two Words")", 192, "Two Words", std::nullopt, false},
      {"-b", std::nullopt, std::nullopt, std::nullopt, false},
      {"--tt Title -b   ", std::nullopt, "Title", std::nullopt, false},
      {"-b 160kbps", 160, std::nullopt, std::nullopt, false},
      {"-b fast", 0, std::nullopt, std::nullopt, false},
      {"-b 99999999999999", INT32_MAX, std::nullopt, std::nullopt, false},
      {"-B 320 --ta Artist", std::nullopt, std::nullopt, "Artist", false},
      {"--tv TPE2=x --ta Artist", std::nullopt, std::nullopt, "Artist", false},  // unknown --t option eats its value
      {"--add-id3v2 -V 2 --ta A", std::nullopt, std::nullopt, "A", true},        // -V and 2 are skipped
      {"--tt First --tt Second", std::nullopt, "Second", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EncodeOptions options = parse_encode_options(c.text);
    EXPECT_EQ(options.bitrate_kbps, c.bitrate);
    EXPECT_EQ(options.title, c.title);
    EXPECT_EQ(options.artist, c.artist);
    EXPECT_EQ(options.add_id3v2, c.add_id3v2);
  }
  // The remaining tag fields are checked once here; none of these values contains a space, so none
  // needs quoting.
  EncodeOptions tags = parse_encode_options("--tl Album --ty 2026 --tc Note --tn 3/9 --tg Jazz");
  EXPECT_EQ(tags.album, "Album");
  EXPECT_EQ(tags.year, "2026");
  EXPECT_EQ(tags.comment, "Note");
  EXPECT_EQ(tags.track, "3/9");
  EXPECT_EQ(tags.genre, "Jazz");
}

}  // namespace
}  // namespace qa::testing
