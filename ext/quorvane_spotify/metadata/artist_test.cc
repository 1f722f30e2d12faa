/*
 * Tests Artist::parse in three ways. A minimal message must yield default fields. Related artists
 * must be converted with their own nested lists and their own related artists. Each fallible
 * field, spoiled on an otherwise valid message, must report its own error in field order.
 */
#include "metadata/artist.h"

#include <gtest/gtest.h>

#include "testkit/metadata_messages.h"
#include "testkit/record_spoilers.h"

namespace qs {
namespace {

using testkit::gid;
using testkit::uri_of;

Result<Artist> parse_artist(const meta::Artist& message) {
  return Artist::parse(message, uri_of(SpotifyUriKind::kArtist, 1));
}

TEST(ArtistRecord, SmallestMessageGivesEveryDefault) {
  meta::Artist message = testkit::minimal_artist(1);
  // One portrait with only a width set shows the defaults of an image: an empty file id, the
  // default size and a height of 0.
  message.add_portrait()->set_width(64);
  EXPECT_EQ(*parse_artist(message), (Artist{.id = uri_of(SpotifyUriKind::kArtist, 1),
                                     .name = "",
                                     .popularity = 0,
                                     .top_tracks = {},
                                     .albums = {},
                                     .singles = {},
                                     .compilations = {},
                                     .appears_on_albums = {},
                                     .external_ids = {},
                                     .portraits = {Image{FileId(), ImageSize::kDefault, 64, 0}},
                                     .biographies = {},
                                     .activity_periods = {},
                                     .restrictions = {},
                                     .related = {},
                                     .is_portrait_album_cover = false,
                                     .portrait_group = {},
                                     .sale_periods = {},
                                     .availability = {}}));
}

TEST(ArtistRecord, RelatedArtistsConvertCompletely) {
  meta::Artist message = testkit::minimal_artist(1);
  // Nesting goes two levels deep: artist 1 relates to artist 2, which has its own top track (gid
  // 30) and relates in turn to artist 3.
  meta::Artist* related = message.add_related();
  *related = testkit::minimal_artist(2);
  related->set_name("Related");
  related->add_top_track()->add_track()->set_gid(gid(30));
  *related->add_related() = testkit::minimal_artist(3);
  // A top-level album group checks that the outer artist's groups are still read next to the
  // nested artists.
  message.add_album_group()->add_album()->set_gid(gid(40));

  const Artist artist = *parse_artist(message);
  ASSERT_EQ(artist.related.size(), 1u);
  const Artist& first = artist.related[0];
  EXPECT_EQ(first.name, "Related");
  EXPECT_EQ(first.top_tracks.at(0).tracks, std::vector{uri_of(SpotifyUriKind::kTrack, 30)});
  ASSERT_EQ(first.related.size(), 1u);
  EXPECT_EQ(first.related[0].id, uri_of(SpotifyUriKind::kArtist, 3));
  EXPECT_EQ(artist.albums.at(0).albums, std::vector{uri_of(SpotifyUriKind::kAlbum, 40)});
}

TEST(ArtistRecord, FirstFailingFieldWins) {
  using Spoiler = testkit::Spoiler<meta::Artist>;
  // Every gid failure, whichever list it sits in, yields this same message.
  const std::string kBadId = "ID cannot be parsed";
  meta::Artist valid = testkit::minimal_artist(1);
  // The valid message already has one good top track, so the spoiler below adds a second, bad
  // entry and shows that entries after the first are checked too.
  valid.add_top_track()->add_track()->set_gid(gid(30));
  // Adds a group whose first album has a 15-byte gid; it is reused for all four group fields.
  const auto bad_group = [](auto* groups) { groups->Add()->add_album()->set_gid(std::string(15, 'x')); };
  // Spoilers follow the field order of Artist::parse, from the artist's own gid to availability,
  // and each names the error kind and message it must produce.
  const std::vector<Spoiler> spoilers{
      {"gid absent", [](meta::Artist& m) { m.clear_gid(); }, ErrorKind::kInvalidArgument, kBadId},
      {"gid of 20 bytes", [](meta::Artist& m) { m.set_gid(std::string(20, 'x')); }, ErrorKind::kInvalidArgument,
       kBadId},
      {"second top tracks entry",
       [](meta::Artist& m) { m.add_top_track()->add_track()->set_gid("short"); }, ErrorKind::kInvalidArgument,
       kBadId},
      {"album group", [&](meta::Artist& m) { bad_group(m.mutable_album_group()); }, ErrorKind::kInvalidArgument,
       kBadId},
      {"single group", [&](meta::Artist& m) { bad_group(m.mutable_single_group()); }, ErrorKind::kInvalidArgument,
       kBadId},
      {"compilation group", [&](meta::Artist& m) { bad_group(m.mutable_compilation_group()); },
       ErrorKind::kInvalidArgument, kBadId},
      {"appears-on group", [&](meta::Artist& m) { bad_group(m.mutable_appears_on_group()); },
       ErrorKind::kInvalidArgument, kBadId},
      {"activity period with only an end year", [](meta::Artist& m) { m.add_activity_period()->set_end_year(1999); },
       ErrorKind::kFailedPrecondition, "ActivityPeriod is expected to be either a decade or timespan"},
      {"related artist without gid", [](meta::Artist& m) { m.add_related(); }, ErrorKind::kInvalidArgument, kBadId},
      {"sale period month 13",
       [](meta::Artist& m) { *m.add_sale_period()->mutable_start() = testkit::date(2020, 13, 1); },
       ErrorKind::kOutOfRange, "month was not in range"},
      {"availability day 32",
       [](meta::Artist& m) { *m.add_availability()->mutable_start() = testkit::date(2020, 1, 32); },
       ErrorKind::kOutOfRange, "day was not in range"},
  };
  testkit::expect_first_failures(valid, spoilers, parse_artist);
}

}  // namespace
}  // namespace qs
