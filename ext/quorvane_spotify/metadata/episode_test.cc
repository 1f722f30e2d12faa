/*
 * Tests Episode::parse: the defaults from a minimal message, the filtering of episode types, the
 * publish time and show name, and the order in which its three fallible fields fail.
 */
#include "metadata/episode.h"

#include <gtest/gtest.h>

#include "testkit/metadata_messages.h"
#include "testkit/record_spoilers.h"

namespace qs {
namespace {

using testkit::gid;
using testkit::uri_of;

Result<Episode> parse_episode(const meta::Episode& message) {
  return Episode::parse(message, uri_of(SpotifyUriKind::kEpisode, 1));
}

TEST(EpisodeRecord, SmallestMessageGivesEveryDefault) {
  meta::Episode message = testkit::minimal_episode(1);
  *message.mutable_show() = testkit::minimal_show(5);  // a show of a gid alone has no name
  message.set_is_podcast_short(true);                   // not read
  // Like the podcast-short flag, the deprecated popularity and the original audio are set only to
  // show that they leave the record unchanged.
  message.set_deprecated_popularity(3);
  message.mutable_original_audio();
  EXPECT_EQ(*parse_episode(message), (Episode{.id = uri_of(SpotifyUriKind::kEpisode, 1),
                                      .name = "",
                                      .duration = 0,
                                      .audio = {},
                                      .description = "",
                                      .number = 0,
                                      .publish_time = *Date::from_calendar(0, 1, 1, 0, 0),
                                      .covers = {},
                                      .language = "",
                                      .is_explicit = false,
                                      .show_name = "",
                                      .videos = {},
                                      .video_previews = {},
                                      .audio_previews = {},
                                      .restrictions = {},
                                      .freeze_frames = {},
                                      .keywords = {},
                                      .allow_background_playback = false,
                                      .availability = {},
                                      .external_url = "",
                                      .episode_type = 0,
                                      .has_music_and_talk = false,
                                      .content_ratings = {},
                                      .is_audiobook_chapter = false}));
}

TEST(EpisodeRecord, TypesOtherThanOneAndTwoAreZero) {
  // Unset, zero and out-of-range types all give 0. The value 257 also checks that filtering
  // happens before the value is narrowed to one byte, where it would read as 1.
  const std::pair<std::optional<std::int32_t>, std::uint8_t> cases[] = {
      {std::nullopt, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, 0}, {-1, 0}, {256 + 1, 0},
  };
  for (const auto& [wire, expected] : cases) {
    meta::Episode message = testkit::minimal_episode(1);
    if (wire) message.set_type_(*wire);
    // An unset type prints as -99 in the failure message.
    EXPECT_EQ(parse_episode(message)->episode_type, expected) << wire.value_or(-99);
  }
}

TEST(EpisodeRecord, PublishTimeAndShowName) {
  meta::Episode message = testkit::minimal_episode(1);
  *message.mutable_publish_time() = testkit::date(2024, 2, 29, 23, 59);
  message.mutable_show()->set_name("Show");
  const Episode episode = *parse_episode(message);
  EXPECT_EQ(episode.publish_time, *Date::from_calendar(2024, 2, 29, 23, 59));
  EXPECT_EQ(episode.show_name, "Show");
}

TEST(EpisodeRecord, FirstFailingFieldWins) {
  using Spoiler = testkit::Spoiler<meta::Episode>;
  // One spoiler per fallible field, in the order parse checks them, each with its expected error
  // kind and message.
  const std::vector<Spoiler> spoilers{
      {"gid of 15 bytes", [](meta::Episode& m) { m.set_gid(std::string(15, 'x')); }, ErrorKind::kInvalidArgument,
       "ID cannot be parsed"},
      {"publish time 29 February 2023",
       [](meta::Episode& m) { *m.mutable_publish_time() = testkit::date(2023, 2, 29); }, ErrorKind::kOutOfRange,
       "day was not in range"},
      {"availability month 0",
       [](meta::Episode& m) { *m.add_availability()->mutable_start() = testkit::date(2020, 0, 1); },
       ErrorKind::kOutOfRange, "month was not in range"},
  };
  // Starts from a minimal episode, which parses cleanly as the first test shows.
  testkit::expect_first_failures(testkit::minimal_episode(1), spoilers, parse_episode);
}

}  // namespace
}  // namespace qs
