/*
 * Tests Album::parse on messages built by testkit: the defaults given by a minimal message, the
 * mapping of wire types to AlbumType, and how covers, discs, related albums and the date are
 * carried over. A further test checks which error wins when several fields are bad.
 */
#include "metadata/album.h"

#include <gtest/gtest.h>

#include "testkit/metadata_messages.h"
#include "testkit/record_spoilers.h"

namespace qs {
namespace {

using testkit::gid;
using testkit::uri_of;

// Every test parses with the same album uri; the record's id comes from the message gid.
Result<Album> parse_album(const meta::Album& message) { return Album::parse(message, uri_of(SpotifyUriKind::kAlbum, 1)); }

TEST(AlbumRecord, SmallestMessageGivesEveryDefault) {
  meta::Album message = testkit::minimal_album(1);
  // A cover added only to the plain cover list leaves covers empty, since only the cover group is
  // read.
  message.add_cover()->set_width(64);  // the plain cover list is not read
  // With no date in the message, the record's date is year 0, January 1, 00:00.
  EXPECT_EQ(*parse_album(message), (Album{.id = uri_of(SpotifyUriKind::kAlbum, 1),
                                    .name = "",
                                    .artists = {},
                                    .album_type = AlbumType::kAlbum,
                                    .label = "",
                                    .date = *Date::from_calendar(0, 1, 1, 0, 0),
                                    .popularity = 0,
                                    .covers = {},
                                    .external_ids = {},
                                    .discs = {},
                                    .reviews = {},
                                    .copyrights = {},
                                    .restrictions = {},
                                    .related = {},
                                    .sale_periods = {},
                                    .cover_group = {},
                                    .original_title = "",
                                    .version_title = "",
                                    .type_str = "",
                                    .availability = {}}));
}

TEST(AlbumRecord, TypesOutsideTheTableAreAlbum) {
  // The values 0, 7 and -1 lie outside 1..6 and read as kAlbum; 1 to 6 map onto the enumerators
  // one to one.
  const std::pair<std::int64_t, AlbumType> cases[] = {
      {0, AlbumType::kAlbum},     {1, AlbumType::kAlbum},       {2, AlbumType::kSingle},
      {3, AlbumType::kCompilation}, {4, AlbumType::kEp},        {5, AlbumType::kAudiobook},
      {6, AlbumType::kPodcast},   {7, AlbumType::kAlbum},       {-1, AlbumType::kAlbum},
  };
  for (const auto& [wire, expected] : cases) {
    meta::Album message = testkit::minimal_album(1);
    message.set_type_(wire);
    EXPECT_EQ(parse_album(message)->album_type, expected) << wire;
  }
}

TEST(AlbumRecord, CoversDiscsAndRelatedAlbums) {
  meta::Album message = testkit::minimal_album(1);
  message.mutable_cover_group()->add_image()->set_width(300);
  message.mutable_cover_group()->add_image()->set_width(640);
  // Discs are added in the order 2, 1 and stay in message order, not sorted by number. The first
  // disc leaves its number unset, so it reads 0. Its track gids are 22 and then 21, so the order
  // within a disc is kept as well.
  for (std::uint64_t disc_number : {2, 1}) {
    meta::Disc* disc = message.add_disc();
    if (disc_number == 1) disc->set_number(1);
    disc->set_name("Disc");
    disc->add_track()->set_gid(gid(disc_number * 10 + 2));
    disc->add_track()->set_gid(gid(disc_number * 10 + 1));
  }
  *message.add_related() = testkit::minimal_album(5);
  // Only the related album's gid becomes a URI; this name never reaches the record.
  message.mutable_related(0)->set_name("not read");
  *message.mutable_date() = testkit::date(2024, 2, 29, 10, 5);

  const Album album = *parse_album(message);
  // Both lists hold the same two images, in cover-group order.
  const std::vector<Image> covers{{FileId(), ImageSize::kDefault, 300, 0}, {FileId(), ImageSize::kDefault, 640, 0}};
  EXPECT_EQ(album.covers, covers);
  EXPECT_EQ(album.cover_group, covers);
  EXPECT_EQ(album.discs,
            (std::vector<Disc>{
                {0, "Disc", {uri_of(SpotifyUriKind::kTrack, 22), uri_of(SpotifyUriKind::kTrack, 21)}},
                {1, "Disc", {uri_of(SpotifyUriKind::kTrack, 12), uri_of(SpotifyUriKind::kTrack, 11)}}}));
  EXPECT_EQ(album.related, std::vector{uri_of(SpotifyUriKind::kAlbum, 5)});
  EXPECT_EQ(album.date, *Date::from_calendar(2024, 2, 29, 10, 5));
}

TEST(AlbumRecord, FirstFailingFieldWins) {
  using Spoiler = testkit::Spoiler<meta::Album>;
  const std::string kBadId = "ID cannot be parsed";
  meta::Album valid = testkit::minimal_album(1);
  // The valid message gets one disc with a good track, so the disc spoiler has a disc(0) to add
  // its bad second track to.
  valid.add_disc()->add_track()->set_gid(gid(20));
  // The spoilers follow the order in which Album::parse checks its fields, from the type through
  // availability. Each one names its change, the kind it expects and the error text it expects.
  const std::vector<Spoiler> spoilers{
      {"type beyond 32 bits", [](meta::Album& m) { m.set_type_(std::int64_t{1} << 33); },
       ErrorKind::kFailedPrecondition, "album type does not fit in 32 bits"},
      {"gid absent", [](meta::Album& m) { m.clear_gid(); }, ErrorKind::kInvalidArgument, kBadId},
      {"artist without gid", [](meta::Album& m) { m.add_artist(); }, ErrorKind::kInvalidArgument, kBadId},
      {"date month 13", [](meta::Album& m) { *m.mutable_date() = testkit::date(2020, 13, 1); },
       ErrorKind::kOutOfRange, "month was not in range"},
      {"second track of a disc of 15 bytes",
       [](meta::Album& m) { m.mutable_disc(0)->add_track()->set_gid(std::string(15, 'x')); },
       ErrorKind::kInvalidArgument, kBadId},
      {"related album without gid", [](meta::Album& m) { m.add_related(); }, ErrorKind::kInvalidArgument, kBadId},
      {"sale period hour 24", [](meta::Album& m) { *m.add_sale_period()->mutable_end() = testkit::date(2020, 1, 1, 24); },
       ErrorKind::kOutOfRange, "hour was not in range"},
      {"availability day 32",
       [](meta::Album& m) { *m.add_availability()->mutable_start() = testkit::date(2020, 1, 32); },
       ErrorKind::kOutOfRange, "day was not in range"},
  };
  testkit::expect_first_failures(valid, spoilers, parse_album);
}

}  // namespace
}  // namespace qs
