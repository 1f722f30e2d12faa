/*
 * Checks which gain strings parse to numbers, and how a tag revision's keys and repeated values
 * fill the four normalisation fields.
 */
#include "playback/normalisation_tags.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(NormalisationTags, ReadsDecimalGainsOnly) {
  // "1.2.3" fails because its decimal prefix "1.2" leaves ".3". ".5" passes because digits on one
  // side of the point are enough.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"-6.48 dB", -6.48}, {"+1.5dB", 1.5}, {"0.988", 0.988}, {" 3 ", 3.0},  {".5", 0.5},
      {"-6.48 db", {}},    {"loud", {}},    {"1e3", {}},      {"nan", {}},   {"", {}},
      {"dB", {}},          {"-", {}},       {"1.2.3", {}},    {"2 dB x", {}},
  };
  for (const auto& [text, value] : cases) {
    // Names the failing input in the test output.
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_gain_value(text), value);
  }
}

TEST(NormalisationTags, NewestRevisionGivesTheFields) {
  struct Case {
    const char* name;
    std::optional<TagRevision> tags;
    std::optional<NormalisationData> data;
  };
  // Besides the gain fields, these cases tell "no revision" and "revision without tags", which
  // both give nothing, apart from "tags without gains", which gives the defaults. The keys in the
  // fourth case differ only in letter case.
  const Case cases[] = {
      {"no revision", std::nullopt, std::nullopt},
      {"revision without tags", TagRevision{}, std::nullopt},
      {"tags without gains", TagRevision{{{"title", "Song"}}}, NormalisationData{}},
      {"every field, any case",
       TagRevision{{{"REPLAYGAIN_TRACK_GAIN", "-6.5 dB"},
                    {"replaygain_track_peak", "0.9"},
                    {"ReplayGain_Album_Gain", "-7 dB"},
                    {"replaygain_album_peak", "0.95"}}},
       NormalisationData{-6.5, 0.9, -7.0, 0.95}},
      {"last number wins, words do not count",
       TagRevision{{{"replaygain_track_gain", "-1 dB"},
                    {"replaygain_track_gain", "-2 dB"},
                    {"replaygain_track_gain", "quiet"}}},
       NormalisationData{-2.0, 1.0, 0.0, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalisation_from_tags(c.tags), c.data);
  }
}

}  // namespace
}  // namespace qs
