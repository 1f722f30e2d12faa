/*
 * Tests Track::parse from the smallest valid track message upward. It checks that every field
 * defaults correctly and that nested album and artist records are parsed in full. It also covers
 * how files and previews are kept apart, the timestamp and licensor edge values, and, field by
 * field, which error wins when a message is spoiled in each fallible field.
 */
#include "metadata/track.h"

#include <gtest/gtest.h>

#include "testkit/metadata_messages.h"
#include "testkit/record_spoilers.h"

namespace qs {
namespace {

using testkit::gid;
using testkit::uri_of;

// Every test parses with the URI of track 1, matching minimal_track(1).
Result<Track> parse_track(const meta::Track& message) { return Track::parse(message, uri_of(SpotifyUriKind::kTrack, 1)); }

TEST(TrackRecord, SmallestMessageGivesEveryDefault) {
  const meta::Track message = testkit::minimal_track(1);
  // The album is parsed on its own to build the expected value, so this test does not depend on
  // the album's own defaults.
  Album album = *Album::parse(message.album(), uri_of(SpotifyUriKind::kTrack, 1));
  EXPECT_EQ(*parse_track(message), (Track{.id = uri_of(SpotifyUriKind::kTrack, 1),
                                    .name = "",
                                    .album = std::move(album),
                                    .artists = {},
                                    .number = 0,
                                    .disc_number = 0,
                                    .duration = 0,
                                    .popularity = 0,
                                    .is_explicit = false,
                                    .external_ids = {},
                                    .restrictions = {},
                                    .files = {},
                                    .alternatives = {},
                                    .sale_periods = {},
                                    .previews = {},
                                    .tags = {},
                                    .earliest_live_timestamp = *Date::from_unix_ms(0),
                                    .has_lyrics = false,
                                    .availability = {},
                                    .licensor = {},
                                    .language_of_performance = {},
                                    .content_ratings = {},
                                    .original_title = "",
                                    .version_title = "",
                                    .artists_with_role = {}}));
}

TEST(TrackRecord, EmbedsFullRecordsAndKeepsFilesApartFromPreviews) {
  meta::Track message = testkit::minimal_track(1);
  message.mutable_album()->set_name("Album");
  *message.mutable_album()->mutable_date() = testkit::date(1999, 12, 31);
  meta::Artist* artist = message.add_artist();
  *artist = testkit::minimal_artist(7);
  // A top track nested inside an embedded artist checks that the artist is parsed as a full
  // record, not just by its id.
  artist->add_top_track()->add_track()->set_gid(gid(70));
  meta::Track* alternative = message.add_alternative();
  // Accepted because alternatives are read only by gid, unlike the main album, which must parse.
  alternative->set_gid(gid(2));  // nothing else: no album, yet accepted
  meta::AudioFile* file = message.add_file();
  file->set_file_id(testkit::file_id(1));
  file->set_format(audio_file_format_wire_value(AudioFileFormat::kOggVorbis160));
  meta::AudioFile* preview = message.add_preview();
  preview->set_file_id(testkit::file_id(2));
  preview->set_format(audio_file_format_wire_value(AudioFileFormat::kMp3_96));
  // These fields have no counterpart in Track and are ignored. Setting them shows that they do not
  // make the parse fail.
  message.set_canonical_uri("spotify:track:other");
  message.add_original_video();

  const Track track = *parse_track(message);
  EXPECT_EQ(track.album.name, "Album");
  EXPECT_EQ(track.album.date, *Date::from_calendar(1999, 12, 31, 0, 0));
  EXPECT_EQ(track.artists.at(0).top_tracks.at(0).tracks, std::vector{uri_of(SpotifyUriKind::kTrack, 70)});
  EXPECT_EQ(track.alternatives, std::vector{uri_of(SpotifyUriKind::kTrack, 2)});
  // Each format can be looked up only in the list it was sent in: the Vorbis file is not among the
  // previews, and the MP3 preview is not among the files.
  EXPECT_EQ(track.files.find(AudioFileFormat::kOggVorbis160), FileId::from_raw(testkit::file_id(1)));
  EXPECT_FALSE(track.files.find(AudioFileFormat::kMp3_96));
  EXPECT_EQ(track.previews.find(AudioFileFormat::kMp3_96), FileId::from_raw(testkit::file_id(2)));
  EXPECT_FALSE(track.previews.find(AudioFileFormat::kOggVorbis160));
}

TEST(TrackRecord, EarliestLiveTimestampAndLicensor) {
  // 1500 ms is one and a half seconds after the epoch. -1 ms is the last millisecond before it,
  // which checks that negative values round toward earlier times.
  const std::pair<std::int64_t, Date> times[] = {
      {1500, *Date::from_calendar(1970, 1, 1, 0, 0, 1, 500'000'000)},
      {-1, *Date::from_calendar(1969, 12, 31, 23, 59, 59, 999'000'000)},
  };
  for (const auto& [milliseconds, expected] : times) {
    meta::Track message = testkit::minimal_track(1);
    message.set_earliest_live_timestamp(milliseconds);
    EXPECT_EQ(parse_track(message)->earliest_live_timestamp, expected) << milliseconds;
  }

  std::array<std::uint8_t, 16> sixteen{};
  sixteen.fill(0xab);
  // Only the exact length of 16 is copied. An absent uuid and the lengths 15 and 17 all give
  // zeros.
  const std::pair<std::optional<std::size_t>, std::array<std::uint8_t, 16>> licensors[] = {
      {std::nullopt, {}}, {15, {}}, {16, sixteen}, {17, {}}};
  for (const auto& [length, expected] : licensors) {
    meta::Track message = testkit::minimal_track(1);
    if (length) message.mutable_licensor()->set_uuid(std::string(*length, '\xab'));
    EXPECT_EQ(parse_track(message)->licensor, expected) << length.value_or(0);
  }
}

TEST(TrackRecord, FirstFailingFieldWins) {
  using Spoiler = testkit::Spoiler<meta::Track>;
  const std::string kBadId = "ID cannot be parsed";
  // Rows follow parse's field order. Each one breaks a single field of an otherwise valid minimal
  // track and gives the kind and text expected for that break.
  const std::vector<Spoiler> spoilers{
      {"gid of 15 bytes", [](meta::Track& m) { m.set_gid(std::string(15, 'x')); }, ErrorKind::kInvalidArgument,
       kBadId},
      {"album absent", [](meta::Track& m) { m.clear_album(); }, ErrorKind::kInvalidArgument, kBadId},
      {"album month 13", [](meta::Track& m) { *m.mutable_album()->mutable_date() = testkit::date(2020, 13, 1); },
       ErrorKind::kOutOfRange, "month was not in range"},
      {"artist without gid", [](meta::Track& m) { m.add_artist(); }, ErrorKind::kInvalidArgument, kBadId},
      {"alternative without gid", [](meta::Track& m) { m.add_alternative(); }, ErrorKind::kInvalidArgument, kBadId},
      {"sale period minute 60",
       [](meta::Track& m) { *m.add_sale_period()->mutable_start() = testkit::date(2020, 1, 1, 0, 60); },
       ErrorKind::kOutOfRange, "minute was not in range"},
      {"earliest live timestamp in year 10000",
       [](meta::Track& m) { m.set_earliest_live_timestamp(253402300800000); }, ErrorKind::kOutOfRange,
       "timestamp was not in range"},
      {"availability day 32",
       [](meta::Track& m) { *m.add_availability()->mutable_start() = testkit::date(2020, 1, 32); },
       ErrorKind::kOutOfRange, "day was not in range"},
      {"artist with role without gid", [](meta::Track& m) { m.add_artist_with_role(); }, ErrorKind::kInvalidArgument,
       kBadId},
  };
  testkit::expect_first_failures(testkit::minimal_track(1), spoilers, parse_track);
}

}  // namespace
}  // namespace qs
