/*
 * Tests Show::parse: the defaults of the smallest message, fallbacks for media type and
 * consumption order, the episode list and trailer, and the order in which failing fields are
 * reported. Messages come from testkit builders, and each test changes only the fields it is
 * about.
 */
#include "metadata/show.h"

#include <gtest/gtest.h>

#include "testkit/metadata_messages.h"
#include "testkit/record_spoilers.h"

namespace qs {
namespace {

using testkit::gid;
using testkit::uri_of;

// Passes a show URI only to satisfy the signature.
Result<Show> parse_show(const meta::Show& message) { return Show::parse(message, uri_of(SpotifyUriKind::kShow, 1)); }

TEST(ShowRecord, SmallestMessageGivesEveryDefault) {
  meta::Show message = testkit::minimal_show(1);
  // Fields the record does not read are set here to show they change nothing.
  message.set_is_creator_channel(true);  // not read
  message.set_deprecated_popularity(9);
  // An explicitly empty trailer still gives nullopt.
  message.set_trailer_uri("");
  EXPECT_EQ(*parse_show(message), (Show{.id = uri_of(SpotifyUriKind::kShow, 1),
                                   .name = "",
                                   .description = "",
                                   .publisher = "",
                                   .language = "",
                                   .is_explicit = false,
                                   .covers = {},
                                   .episodes = {},
                                   .copyrights = {},
                                   .restrictions = {},
                                   .keywords = {},
                                   .media_type = MediaType::kMixed,
                                   .consumption_order = ConsumptionOrder::kSequential,
                                   .availability = {},
                                   .trailer_uri = std::nullopt,
                                   .has_music_and_talk = false,
                                   .is_audiobook = false}));
}

TEST(ShowRecord, EnumsOutsideTheirTablesFallBack) {
  // Both 0 and 1 map to kSequential, and values outside the table, such as 7 and -1, fall back to
  // it.
  const std::pair<std::int32_t, ConsumptionOrder> orders[] = {
      {0, ConsumptionOrder::kSequential}, {1, ConsumptionOrder::kSequential}, {2, ConsumptionOrder::kEpisodic},
      {3, ConsumptionOrder::kRecent},     {7, ConsumptionOrder::kSequential}, {-1, ConsumptionOrder::kSequential},
  };
  for (const auto& [wire, expected] : orders) {
    meta::Show message = testkit::minimal_show(1);
    message.set_consumption_order(wire);
    EXPECT_EQ(parse_show(message)->consumption_order, expected) << wire;
  }
  const std::pair<std::int32_t, MediaType> media[] = {
      {0, MediaType::kMixed}, {1, MediaType::kAudio}, {2, MediaType::kVideo}, {3, MediaType::kMixed},
      {5, MediaType::kMixed}, {-2, MediaType::kMixed},
  };
  for (const auto& [wire, expected] : media) {
    meta::Show message = testkit::minimal_show(1);
    message.set_media_type(wire);
    EXPECT_EQ(parse_show(message)->media_type, expected) << wire;
  }
}

TEST(ShowRecord, EpisodesByGidAndTheTrailer) {
  meta::Show message = testkit::minimal_show(1);
  // Order and duplicates are kept: 3, 1, 3 gives three episode URIs.
  for (std::uint64_t n : {3, 1, 3}) *message.add_episode() = testkit::minimal_episode(n);
  *message.mutable_episode(1)->mutable_publish_time() = testkit::date(2023, 2, 29);  // not converted here
  // A trailer of track kind is accepted, since the kind of the trailer URI is not checked.
  message.set_trailer_uri(uri_of(SpotifyUriKind::kTrack, 8).to_uri());

  const Show show = *parse_show(message);
  EXPECT_EQ(show.episodes, (std::vector{uri_of(SpotifyUriKind::kEpisode, 3), uri_of(SpotifyUriKind::kEpisode, 1),
                                        uri_of(SpotifyUriKind::kEpisode, 3)}));
  EXPECT_EQ(show.trailer_uri, uri_of(SpotifyUriKind::kTrack, 8));
}

TEST(ShowRecord, FirstFailingFieldWins) {
  using Spoiler = testkit::Spoiler<meta::Show>;
  meta::Show valid = testkit::minimal_show(1);
  *valid.add_episode() = testkit::minimal_episode(2);
  // The spoilers follow the order in which parse converts fields: gid, episodes, availability,
  // then trailer.
  const std::vector<Spoiler> spoilers{
      {"gid absent", [](meta::Show& m) { m.clear_gid(); }, ErrorKind::kInvalidArgument, "ID cannot be parsed"},
      {"second episode gid of 15 bytes", [](meta::Show& m) { m.add_episode()->set_gid(std::string(15, 'x')); },
       ErrorKind::kInvalidArgument, "ID cannot be parsed"},
      {"availability month 0",
       [](meta::Show& m) { *m.add_availability()->mutable_start() = testkit::date(2020, 0, 1); },
       ErrorKind::kOutOfRange, "month was not in range"},
      {"trailer is an https address", [](meta::Show& m) { m.set_trailer_uri("https://example.test/trailer"); },
       ErrorKind::kInvalidArgument, "URI does not belong to Spotify"},
  };
  testkit::expect_first_failures(valid, spoilers, parse_show);

  meta::Show malformed = valid;
  // A URI that starts with the Spotify scheme but is incomplete fails with a different text from
  // an address of another scheme.
  malformed.set_trailer_uri("spotify:");
  EXPECT_EQ(parse_show(malformed).error().error().text(), "not a valid Spotify URI");
}

}  // namespace
}  // namespace qs
