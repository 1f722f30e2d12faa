/*
 * Tests the sub-record conversions by building protobuf messages with the testkit helpers,
 * converting them, and comparing the result with records written out in full. Most tests are
 * tables of cases that cover the edge values. These include enum values just outside their range,
 * templates with repeated or broken placeholders, years at the 16-bit limits, and invalid gids.
 * They also check which error wins when a message has several faults.
 */
#include "metadata/sub_records.h"

#include <gtest/gtest.h>

#include "testkit/metadata_messages.h"

namespace qs {
namespace {

// Builds the FileId that testkit::file_id(byte) encodes, so expected records can name an image by
// the same byte the message was built from.
FileId id_of(std::uint8_t byte) { return FileId::from_raw(testkit::file_id(byte)); }

// Size and width are optional so a case can leave them absent. The height is always 9, which is
// why every expected Image below ends in 9.
meta::Image image(std::uint8_t id, std::optional<std::int32_t> size, std::optional<std::int32_t> width) {
  meta::Image message;
  message.set_file_id(testkit::file_id(id));
  if (size) message.set_size(*size);
  if (width) message.set_width(*width);
  message.set_height(9);
  return message;
}

TEST(ImageRecord, SizesOutsideTheTableAreDefault) {
  using enum ImageSize;
  // Each row holds a size, a width and the Image they should give. Rows 7 and -1 check both sides
  // of the 0..3 table.
  const std::tuple<std::optional<std::int32_t>, std::optional<std::int32_t>, Image> cases[] = {
      {std::nullopt, std::nullopt, Image{id_of(1), kDefault, 0, 9}},
      {1, 300, Image{id_of(1), kSmall, 300, 9}},
      {3, 640, Image{id_of(1), kXlarge, 640, 9}},
      {7, 64, Image{id_of(1), kDefault, 64, 9}},
      {-1, 64, Image{id_of(1), kDefault, 64, 9}},
  };
  for (const auto& [size, width, expected] : cases) EXPECT_EQ(Image::from_message(image(1, size, width)), expected);
  // An entirely empty message gives the all-zero id and zero dimensions, not an error.
  EXPECT_EQ(Image::from_message({}), (Image{FileId(), kDefault, 0, 0}));

  meta::ImageGroup group;
  *group.add_image() = image(1, 2, 10);
  *group.add_image() = image(2, 0, 20);
  // Group order is kept as is: no sorting happens here, unlike cover_images.
  EXPECT_EQ(images_from_group(group), (std::vector<Image>{{id_of(1), kLarge, 10, 9}, {id_of(2), kDefault, 20, 9}}));
  EXPECT_TRUE(images_from_group({}).empty());
}

TEST(CoverImages, WidestFirstWithTheTemplateFilledIn) {
  // The two 640-wide images appear as 0xbb and then 0xdd, so the expected output, in which 0xbb
  // still comes first, shows that the sort is stable.
  const std::vector<Image> images{{id_of(0xaa), ImageSize::kSmall, 300, 1},
                                  {id_of(0xbb), ImageSize::kLarge, 640, 2},
                                  {id_of(0xcc), ImageSize::kDefault, 64, 3},
                                  {id_of(0xdd), ImageSize::kXlarge, 640, 4}};
  // Expected URLs are written with the hex form shown here for the repeated-byte ids.
  const auto hex = [](char digit) { return std::string(40, digit); };
  EXPECT_EQ(cover_images(images, "https://images.test/image/{file_id}"),
            (std::vector<CoverImage>{{"https://images.test/image/" + hex('b'), ImageSize::kLarge, 640, 2},
                                     {"https://images.test/image/" + hex('d'), ImageSize::kXlarge, 640, 4},
                                     {"https://images.test/image/" + hex('a'), ImageSize::kSmall, 300, 1},
                                     {"https://images.test/image/" + hex('c'), ImageSize::kDefault, 64, 3}}));

  const std::vector<Image> one{{id_of(0xaa), ImageSize::kDefault, 1, 1}};
  // The edge cases of expand_template: two placeholders with and without text between them, no
  // placeholder, an unterminated one, one wrapped in extra braces, and an empty template.
  const std::pair<std::string, std::string> templates[] = {
      {"{file_id}/{file_id}", hex('a') + "/" + hex('a')},
      {"{file_id}{file_id}", hex('a') + hex('a')},
      {"https://images.test/fixed", "https://images.test/fixed"},
      {"{file_id", "{file_id"},
      {"{{file_id}}", "{" + hex('a') + "}"},
      {"", ""},
  };
  for (const auto& [url_template, url] : templates) {
    EXPECT_EQ(cover_images(one, url_template).at(0).url, url) << url_template;
  }
  // An empty image list gives an empty result whatever the template.
  EXPECT_TRUE(cover_images({}, "{file_id}").empty());
}

// One row of the activity table. Exactly one of expected and error matters: when expected is empty
// the conversion must fail with that error text.
struct ActivityCase {
  const char* name;
  std::optional<std::int32_t> start_year, end_year, decade;
  std::optional<ActivityPeriod> expected;
  std::string error;
};

TEST(ActivityPeriodRecord, TimespanOrDecade) {
  using Timespan = ActivityPeriod::Timespan;
  using Decade = ActivityPeriod::Decade;
  const std::string kNeither = "ActivityPeriod is expected to be either a decade or timespan";
  // The rows cover both accepted shapes and every rejected combination. They also cover the range
  // limits, where 65535 is accepted and 65536 and 70000 are refused, a negative start, and the
  // check order when start and end are both bad.
  const ActivityCase cases[] = {
      {"start year only", 1990, {}, {}, ActivityPeriod{Timespan{1990, std::nullopt}}, ""},
      {"start and end year", 1990, 1999, {}, ActivityPeriod{Timespan{1990, 1999}}, ""},
      {"decade only", {}, {}, 1980, ActivityPeriod{Decade{1980}}, ""},
      {"decade and start year", 1990, {}, 1980, std::nullopt, kNeither},
      {"decade and end year", {}, 1999, 1980, std::nullopt, kNeither},
      {"end year only", {}, 1999, {}, std::nullopt, kNeither},
      {"nothing", {}, {}, {}, std::nullopt, kNeither},
      {"start year too large", 70000, {}, {}, std::nullopt, "number too large to fit in target type"},
      {"start year negative", -1, {}, {}, std::nullopt, "number too small to fit in target type"},
      {"start year tested first", -1, 70000, {}, std::nullopt, "number too small to fit in target type"},
      {"end year too large", 1990, 65536, {}, std::nullopt, "number too large to fit in target type"},
      {"decade too large", {}, {}, 65536, std::nullopt, "number too large to fit in target type"},
      {"largest year", 65535, 0, {}, ActivityPeriod{Timespan{65535, 0}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fields are set only when the row has them, because the conversion depends on
    // has_start_year and similar checks, not on the values.
    meta::ActivityPeriod message;
    if (c.start_year) message.set_start_year(*c.start_year);
    if (c.end_year) message.set_end_year(*c.end_year);
    if (c.decade) message.set_decade(*c.decade);
    const auto period = ActivityPeriod::from_message(message);
    if (c.expected) {
      ASSERT_TRUE(period.has_value()) << period.error().text();
      EXPECT_EQ(*period, *c.expected);
    } else {
      ASSERT_FALSE(period.has_value());
      // The test expects the kind to be FailedPrecondition for every failure in the table, the
      // range errors from year_value included.
      EXPECT_EQ(period.error().kind(), ErrorKind::kFailedPrecondition);
      EXPECT_EQ(period.error().error().text(), c.error);
    }
  }
}

TEST(SharedRecords, EnumerationsFallBack) {
  // An absent type, 0, 1 and 2, where only 1 gives kC.
  const std::pair<std::optional<std::int32_t>, CopyrightType> copyrights[] = {
      {std::nullopt, CopyrightType::kP}, {0, CopyrightType::kP}, {1, CopyrightType::kC}, {2, CopyrightType::kP}};
  for (const auto& [type, expected] : copyrights) {
    meta::Copyright message;
    if (type) message.set_type(*type);
    message.set_text("(c) 2024");
    EXPECT_EQ(Copyright::from_message(message), (Copyright{expected, "(c) 2024"}));
  }
  // Absent, the edges 1 and 7, and the out-of-range values 8 and -2 on either side.
  const std::pair<std::optional<std::int32_t>, ArtistRole> roles[] = {
      {std::nullopt, ArtistRole::kUnknown}, {1, ArtistRole::kMainArtist}, {7, ArtistRole::kOrchestra},
      {8, ArtistRole::kUnknown}, {-2, ArtistRole::kUnknown}};
  for (const auto& [role, expected] : roles) {
    meta::ArtistWithRole message;
    message.set_artist_gid(testkit::gid(5));
    message.set_artist_name("Name");
    if (role) message.set_role(*role);
    const auto artist = ArtistWithRole::from_message(message);
    ASSERT_TRUE(artist.has_value());
    // The expected id is built through the same from_gid the conversion uses, so the test compares
    // against whatever form that parser produces.
    EXPECT_EQ(*artist, (ArtistWithRole{*SpotifyUri::from_gid(SpotifyUriKind::kArtist, testkit::gid(5)), "Name",
                                       expected}));
  }
}

TEST(SharedRecords, InvalidGidsFail) {
  // Four ways to give a bad gid: a wrong length, no artist at all, a bad second entry after a
  // valid first, and an album entry with no gid.
  meta::ArtistWithRole artist;
  artist.set_artist_gid(std::string(15, '\1'));
  meta::TopTracks top;
  top.set_country("SE");
  *top.add_track() = testkit::minimal_track(1);
  // The first track is valid, so this checks that a failure later in the list still fails the
  // whole conversion.
  top.add_track()->set_gid(std::string(15, '\1'));
  meta::AlbumGroup group;
  group.add_album();

  const std::vector<Error> errors = [&] {
    std::vector<Error> found;
    found.push_back(ArtistWithRole::from_message(artist).error());
    found.push_back(ArtistWithRole::from_message({}).error());
    found.push_back(TopTracks::from_message(top).error());
    found.push_back(AlbumGroup::from_message(group).error());
    return found;
  }();
  // Every gid failure is expected to be InvalidArgument with the same text, whichever record it
  // came from.
  for (const auto& error : errors) {
    EXPECT_EQ(error.kind(), ErrorKind::kInvalidArgument);
    EXPECT_EQ(error.error().text(), "ID cannot be parsed");
  }
}

TEST(SharedRecords, ListsOfIdsKeepTheirOrder) {
  meta::TopTracks top;
  top.set_country("SE");
  meta::Track track = testkit::minimal_track(2);
  // Removing the album proves that TopTracks reads only the gid of each track and never parses the
  // rest.
  track.clear_album();  // nothing but the gid is read
  *top.add_track() = track;
  top.add_track()->set_gid(testkit::gid(1));
  const auto tracks = TopTracks::from_message(top);
  ASSERT_TRUE(tracks.has_value());
  // The output follows message order, gid 2 then gid 1, not the numeric order of the ids.
  EXPECT_EQ(*tracks, (TopTracks{"SE",
                                {*SpotifyUri::from_gid(SpotifyUriKind::kTrack, testkit::gid(2)),
                                 *SpotifyUri::from_gid(SpotifyUriKind::kTrack, testkit::gid(1))}}));

  EXPECT_EQ(*AlbumGroup::from_message({}), AlbumGroup{});
  meta::AlbumGroup group;
  *group.add_album() = testkit::minimal_album(3);
  EXPECT_EQ(*AlbumGroup::from_message(group),
            (AlbumGroup{{*SpotifyUri::from_gid(SpotifyUriKind::kAlbum, testkit::gid(3))}}));

  google::protobuf::RepeatedPtrField<meta::VideoFile> videos;
  videos.Add()->set_file_id(testkit::file_id(0xcc));
  videos.Add();
  // The second video has no file id and gives the all-zero FileId rather than being dropped.
  EXPECT_EQ(video_files(videos), (std::vector<FileId>{id_of(0xcc), FileId()}));
}

TEST(SharedRecords, TextsAndNestedImages) {
  meta::ExternalId external;
  external.set_type("isrc");
  external.set_id("SE1234567890");
  EXPECT_EQ(ExternalId::from_message(external), (ExternalId{"isrc", "SE1234567890"}));
  // An empty message gives empty strings, not an error.
  EXPECT_EQ(ExternalId::from_message({}), (ExternalId{"", ""}));

  meta::ContentRating rating;
  rating.set_country("DE");
  rating.add_tag("explicit");
  // Tags are copied byte for byte, including one that is not printable text.
  rating.add_tag("\xff");
  EXPECT_EQ(ContentRating::from_message(rating), (ContentRating{"DE", {"explicit", "\xff"}}));

  meta::Biography biography;
  biography.set_text("Born");
  *biography.add_portrait() = image(1, 1, 10);
  *biography.add_portrait_group()->add_image() = image(2, 2, 20);
  // An empty portrait group still yields an empty inner list, so the outer list keeps one entry
  // per group.
  biography.add_portrait_group();
  EXPECT_EQ(Biography::from_message(biography),
            (Biography{"Born",
                       {{id_of(1), ImageSize::kSmall, 10, 9}},
                       {{{id_of(2), ImageSize::kLarge, 20, 9}}, {}}}));
}

TEST(SalePeriodRecord, DatesAndRestrictions) {
  meta::SalePeriod message;
  // Only the end date is set, so the start is the absent date that the header describes.
  message.add_restriction()->set_countries_forbidden("DE");
  *message.mutable_end() = testkit::date(2030, 12, 31, 23, 59);
  const auto period = SalePeriod::from_message(message);
  ASSERT_TRUE(period.has_value());
  EXPECT_EQ(*period, (SalePeriod{{Restriction{{}, {}, std::nullopt, std::vector<CountryCode>{{'D', 'E'}}}},
                                 *Date::from_calendar(0, 1, 1, 0, 0),
                                 *Date::from_calendar(2030, 12, 31, 23, 59)}));

  // Each lambda spoils one date of an otherwise valid message. Feb 29 fails because 2023 is not a
  // leap year, and hour 24, month 13 and year 10000 are each just past their range.
  const std::pair<const char*, std::function<void(meta::SalePeriod&)>> spoilers[] = {
      {"month was not in range", [](meta::SalePeriod& m) { *m.mutable_end() = testkit::date(2030, 13, 1); }},
      {"day was not in range", [](meta::SalePeriod& m) { *m.mutable_start() = testkit::date(2023, 2, 29); }},
      {"hour was not in range", [](meta::SalePeriod& m) { *m.mutable_start() = testkit::date(2023, 2, 28, 24); }},
      {"year was not in range", [](meta::SalePeriod& m) { *m.mutable_end() = testkit::date(10000, 1, 1); }},
  };
  for (const auto& [text, spoil] : spoilers) {
    // Works on a copy, so every spoiler starts from the same valid message.
    meta::SalePeriod spoiled = message;
    spoil(spoiled);
    const auto refused = SalePeriod::from_message(spoiled);
    ASSERT_FALSE(refused.has_value()) << text;
    EXPECT_EQ(refused.error().kind(), ErrorKind::kOutOfRange);
    EXPECT_EQ(refused.error().error().text(), text);
  }
  // The start is converted before the end.
  meta::SalePeriod both = message;
  *both.mutable_start() = testkit::date(2023, 2, 29);
  *both.mutable_end() = testkit::date(2030, 13, 1);
  // Both dates are bad, and the error from the start date is the one reported.
  EXPECT_EQ(SalePeriod::from_message(both).error().error().text(), "day was not in range");
}

}  // namespace
}  // namespace qs
