/*
 * Drives AudioItem::resolve against a fake session and a fake metadata API, always at one fixed
 * time. The tests check the order of refusals, the fields taken from track and episode records,
 * the clamping of out-of-range numbers, and when the embargo check skips the user data. A Resolver
 * answers a URI with a serialized protobuf message. The tests read the fake's call list and its
 * count of user data reads to prove what resolve did not do.
 */
#include "playback/audio_item.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/asio_coroutine_warnings.h"
#include "base/in_optional.h"
#include "testkit/fake_metadata_api.h"
#include "testkit/fake_playback_session.h"
#include "testkit/metadata_messages.h"
#include "testkit/run_awaitable.h"

namespace qs {
namespace {

using testkit::FakeMetadataApi;

// A fixed instant, so the embargo and availability outcomes do not depend on when the tests run.
Date noon() { return *Date::from_calendar(2026, 12, 13, 12, 0); }

// Builds a track URI from a test gid, so different n give different ids; 5 and 6 are later matched
// against alternatives built with the same numbers.
SpotifyUri item_track_uri(std::uint64_t n = 1) { return *SpotifyUri::from_gid(SpotifyUriKind::kTrack, testkit::gid(n)); }
SpotifyUri episode_uri(std::uint64_t n = 1) {
  return *SpotifyUri::from_gid(SpotifyUriKind::kEpisode, testkit::gid(n));
}

// A minimal track given a 180000 ms duration, so it passes the duration check unless a case
// overrides it.
meta::Track playable_track() {
  meta::Track track = testkit::minimal_track();
  track.set_duration(180000);
  return track;
}

// The episode counterpart, with 600000 ms, for the same reason.
meta::Episode playable_episode() {
  meta::Episode episode = testkit::minimal_episode();
  episode.set_duration(600000);
  return episode;
}

// One fake session with the fake metadata API attached; each test or case builds its own, so
// attributes and answers set in one never reach another.
struct Resolver {
  std::shared_ptr<testkit::FakePlaybackSession> session = testkit::FakePlaybackSession::create();
  std::shared_ptr<FakeMetadataApi> api = std::make_shared<FakeMetadataApi>();

  Resolver() { session->set_metadata(api); }
  // Shuts the fake session down when the resolver goes out of scope, after the resolutions run
  // through it have returned.
  ~Resolver() { session->shutdown(); }

  // Keys the answer by the URI's text form and serializes the message, so the code under test
  // parses it as it would a real response.
  void answer(const SpotifyUri& uri, const google::protobuf::Message& message) {
    api->set_answer(uri.to_uri(), FakeMetadataApi::Answer::payload(message.SerializeAsString()));
  }
  Result<AudioItem> resolve(SpotifyUri uri) {
    // Always resolves at noon() through the overload that takes a time, never at the system clock.
    return std::move(*testkit::run_awaitable(in_optional(AudioItem::resolve(session, std::move(uri), noon()))));
  }
};

struct ErrorCase {
  std::string name;
  std::function<void(meta::Track&)> edit;
  std::optional<std::string> filter_attribute;  // "filter-explicit-content"
  // An empty error string marks a case that must resolve successfully.
  std::string error;                           // empty: resolves
};

// Only the attribute value "1" filters explicit items: "0", "true" and an absent attribute all
// resolve. The last case shows that the duration check wins over the explicit check.
TEST(AudioItem, RefusesWhatCannotBePlayedInOrder) {
  const ErrorCase cases[] = {
      {"duration 0", [](meta::Track& t) { t.set_duration(0); }, std::nullopt, "audio item duration can not be: 0"},
      {"duration -5", [](meta::Track& t) { t.set_duration(-5); }, std::nullopt, "audio item duration can not be: -5"},
      {"explicit, filter 1", [](meta::Track& t) { t.set_explicit_(true); }, "1",
       "track is marked as explicit, which client setting forbids"},
      {"explicit, filter 0", [](meta::Track& t) { t.set_explicit_(true); }, "0", ""},
      {"explicit, filter true", [](meta::Track& t) { t.set_explicit_(true); }, "true", ""},
      {"explicit, no filter", [](meta::Track& t) { t.set_explicit_(true); }, std::nullopt, ""},
      {"not explicit, filter 1", [](meta::Track&) {}, "1", ""},
      {"duration before explicit",
       [](meta::Track& t) {
         t.set_duration(0);
         t.set_explicit_(true);
       },
       "1", "audio item duration can not be: 0"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built per case, so the filter attribute of one case cannot leak into the next.
    Resolver resolver;
    meta::Track track = playable_track();
    c.edit(track);
    resolver.answer(item_track_uri(), track);
    resolver.session->set_user_attribute("filter-explicit-content", c.filter_attribute);
    Result<AudioItem> item = resolver.resolve(item_track_uri());
    if (c.error.empty()) {
      // The streamed error text is evaluated only when the expectation fails, so a successful
      // result's error() is never read.
      EXPECT_TRUE(item) << item.error().text();
      continue;
    }
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().kind(), ErrorKind::kUnavailable);
    // Compares the cause's text, one level under the Unavailable kind.
    EXPECT_EQ(item.error().error().text(), c.error);
  }
}

// Covers every non-track, non-episode kind, including local and unknown URIs.
TEST(AudioItem, OtherKindsAreRefusedBeforeAnyRequest) {
  const SpotifyId id = *item_track_uri(7).spotify_id();
  const SpotifyUri others[] = {
      SpotifyUri::with_id(SpotifyUriKind::kAlbum, id),   SpotifyUri::with_id(SpotifyUriKind::kArtist, id),
      SpotifyUri::with_id(SpotifyUriKind::kShow, id),    SpotifyUri::with_id(SpotifyUriKind::kPlaylist, id),
      SpotifyUri::local("Artist", "Album", "Title", 3), SpotifyUri::unknown("thing", "x"),
  };
  for (const SpotifyUri& uri : others) {
    SCOPED_TRACE(uri.to_uri());
    Resolver resolver;
    Result<AudioItem> item = resolver.resolve(uri);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().kind(), ErrorKind::kUnavailable);
    EXPECT_EQ(item.error().diagnostic(), "Error { kind: Unavailable, error: NonPlayable }");
    EXPECT_EQ(item.error().error().text(), "audio item is non-playable when it should be");
    // An empty call list proves each refusal happens before any metadata request.
    EXPECT_TRUE(resolver.api->calls().empty());
  }
}

TEST(AudioItem, MetadataFailuresPassUnchanged) {
  Resolver resolver;
  // A failure answer of kind DeadlineExceeded, which resolve must pass through unchanged.
  resolver.api->set_answer(FakeMetadataApi::Answer::failure(ErrorKind::kDeadlineExceeded, "slow"));
  Result<AudioItem> item = resolver.resolve(item_track_uri());
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().kind(), ErrorKind::kDeadlineExceeded);
}

// Feeds out-of-range values and checks the results: popularity 150 reads 100, number -2 and disc
// -1 read 0, languages keep the order sv then en, and the alternatives become URIs 5 and 6.
TEST(AudioItem, TakesTheTrackFieldsItNames) {
  Resolver resolver;
  meta::Track track = playable_track();
  track.set_name("Song");
  track.set_popularity(150);
  track.set_number(-2);
  track.set_disc_number(-1);
  track.add_language_of_performance("sv");
  track.add_language_of_performance("en");
  *track.add_alternative() = testkit::minimal_track(5);
  *track.add_alternative() = testkit::minimal_track(6);
  auto* file = track.add_file();
  file->set_file_id(testkit::file_id(0xab));
  file->set_format(audio_file_format_wire_value(AudioFileFormat::kMp3_256));
  meta::Album& album = *track.mutable_album();
  album.set_name("Record");
  *album.add_artist() = testkit::minimal_artist(30);
  album.mutable_artist(0)->set_name("First");
  *album.add_artist() = testkit::minimal_artist(31);
  album.mutable_artist(1)->set_name("Second");
  // Adds the 300-wide cover before the 640-wide one, so seeing 640 first proves resolve orders
  // covers widest first.
  for (int width : {300, 640}) {
    auto* image = album.mutable_cover_group()->add_image();
    image->set_file_id(testkit::file_id(width == 300 ? 0x01 : 0x02));
    image->set_width(width);
  }
  resolver.answer(item_track_uri(), track);
  resolver.session->set_country("SE");

  Result<AudioItem> item = resolver.resolve(item_track_uri());
  ASSERT_TRUE(item) << item.error().text();
  EXPECT_EQ(item->id, item_track_uri());
  EXPECT_EQ(item->uri, item_track_uri().to_uri());
  EXPECT_EQ(item->name, "Song");
  EXPECT_EQ(item->duration_ms, 180000u);
  EXPECT_EQ(item->languages, (std::vector<std::string>{"sv", "en"}));
  EXPECT_TRUE(item->files.find(AudioFileFormat::kMp3_256));
  EXPECT_EQ(item->alternatives, (std::vector<SpotifyUri>{item_track_uri(5), item_track_uri(6)}));
  ASSERT_EQ(item->covers.size(), 2u);
  EXPECT_EQ(item->covers[0].width, 640);
  std::string widest_id;
  // The expected id is the hex text "02" twenty times, built from file_id(0x02) of the 640 cover.
  for (int i = 0; i < 20; ++i) widest_id += "02";
  EXPECT_EQ(item->covers[0].url, "https://images.test/image/" + widest_id);
  const auto& fields = std::get<TrackFields>(item->item_fields);
  EXPECT_EQ(fields.album_name, "Record");
  EXPECT_EQ(fields.album_artist_names, (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(fields.popularity, 100);
  EXPECT_EQ(fields.number, 0u);
  EXPECT_EQ(fields.disc_number, 0u);
  EXPECT_EQ(item->availability, std::nullopt);

  // The second half reuses the resolver with popularity -3, which must clamp to 0, and with the
  // alternatives cleared, which must yield nullopt. The image-url attribute must then put the same
  // fixed URL on every cover.
  track.set_popularity(-3);
  track.clear_alternative();
  resolver.answer(item_track_uri(), track);
  resolver.session->set_user_attribute("image-url", "https://covers.test/fixed");
  item = resolver.resolve(item_track_uri());
  ASSERT_TRUE(item);
  EXPECT_EQ(std::get<TrackFields>(item->item_fields).popularity, 0);
  EXPECT_EQ(item->alternatives, std::nullopt);
  for (const CoverImage& cover : item->covers) EXPECT_EQ(cover.url, "https://covers.test/fixed");
}

// A live time one minute after noon gives kEmbargo with zero user data reads. An unset live time
// gives no reason after one read.
TEST(AudioItem, EmbargoIsDecidedBeforeTheUserDataIsRead) {
  struct Case {
    std::int64_t live_ms;
    std::optional<UnavailabilityReason> availability;
    int user_data_reads;
  };
  const std::int64_t now_ms = noon().unix_seconds() * 1000;
  for (const Case& c : {Case{now_ms + 60000, UnavailabilityReason::kEmbargo, 0}, Case{0, std::nullopt, 1}}) {
    SCOPED_TRACE(c.live_ms);
    Resolver resolver;
    meta::Track track = playable_track();
    // Zero leaves the field unset instead of writing a timestamp of zero.
    if (c.live_ms != 0) track.set_earliest_live_timestamp(c.live_ms);
    resolver.answer(item_track_uri(), track);
    Result<AudioItem> item = resolver.resolve(item_track_uri());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->availability, c.availability);
    EXPECT_EQ(resolver.session->user_data_reads(), c.user_data_reads);
  }
}

TEST(AudioItem, TakesTheEpisodeFieldsItNames) {
  Resolver resolver;
  meta::Episode episode = playable_episode();
  episode.set_name("Talk");
  episode.set_description("About things");
  episode.mutable_show()->set_name("Show");
  *episode.mutable_publish_time() = testkit::date(2030, 1, 1);  // later than now: no embargo for episodes
  resolver.answer(episode_uri(), episode);
  Result<AudioItem> item = resolver.resolve(episode_uri());
  ASSERT_TRUE(item) << item.error().text();
  // With no language set, the item still holds one empty string.
  EXPECT_EQ(item->languages, (std::vector<std::string>{""}));
  EXPECT_EQ(item->availability, std::nullopt);
  EXPECT_EQ(item->alternatives, std::nullopt);
  const auto& fields = std::get<EpisodeFields>(item->item_fields);
  EXPECT_EQ(fields.description, "About things");
  EXPECT_EQ(fields.show_name, "Show");
  EXPECT_EQ(fields.publish_time, *Date::from_calendar(2030, 1, 1, 0, 0));

  // Sets a language on the same episode and answers again, to check that a real language replaces
  // the empty one.
  episode.set_language("de");
  resolver.answer(episode_uri(), episode);
  item = resolver.resolve(episode_uri());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->languages, (std::vector<std::string>{"de"}));
}

}  // namespace
}  // namespace qs
