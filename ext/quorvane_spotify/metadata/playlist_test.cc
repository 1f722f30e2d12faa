/*
 * Tests Playlist::parse on SelectedListContent messages. The smallest message must give every
 * default. Texts moved out of the message must still arrive, both in the contents and inside a
 * diff. The id, built from the requested URI and the owner name, must read back from its URI text.
 * A timestamp is taken as milliseconds, or past a bound as microseconds with a warning.
 * Out-of-table enum values read as unknown. tracks() must warn when the item count differs from
 * the length, and the first failing field, or a requested URI of the wrong kind, must decide the
 * error.
 */
#include "metadata/playlist.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "testkit/log_capture.h"
#include "testkit/metadata_messages.h"
#include "testkit/record_spoilers.h"

namespace qs {
namespace {

// This is the log target under which the timestamp and track-count warnings are captured.
constexpr const char* kTarget = "brackmoor_metadata::playlist::list";
constexpr std::string_view kItemUri = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
// Every parse is given this requested URI. The record's id keeps its SpotifyId(0, 5) and adds the
// owner name.
const SpotifyUri kRequested = SpotifyUri::with_id(SpotifyUriKind::kPlaylist, SpotifyId(0, 5));

// By value: the conversion moves the texts out of the message it is given.
Result<Playlist> parse_playlist(meta::SelectedListContent message) {
  return Playlist::parse(std::move(message), kRequested);
}

TEST(PlaylistRecord, SmallestMessageGivesEveryDefault) {
  // With no owner set, the id is the requested playlist with an empty owner, and the unset
  // optional parts stay nullopt.
  EXPECT_EQ(*parse_playlist(testkit::minimal_playlist()),
            (Playlist{.timestamp = *Date::from_unix_ms(0),
                      .revision = "",
                      .length = 0,
                      .attributes = {},
                      .contents = {},
                      .diff = std::nullopt,
                      .sync_result = std::nullopt,
                      .resulting_revisions = {},
                      .multiple_heads = false,
                      .up_to_date = false,
                      .nonces = {},
                      .capabilities = {},
                      .abuse_reporting_enabled = false,
                      .geoblock = {},
                      .id = SpotifyUri::with_id(SpotifyUriKind::kPlaylist, SpotifyId(0, 5), "")}));

  meta::SelectedListContent owned = testkit::minimal_playlist();
  owned.set_owner_username("owner");
  // The owner name from the message is carried into the id.
  EXPECT_EQ(parse_playlist(owned)->id, SpotifyUri::with_id(SpotifyUriKind::kPlaylist, SpotifyId(0, 5), "owner"));
}

// The texts are moved out of the message: each set one must arrive whole, in
// the list and in a diff, and an unset one must read empty.
TEST(PlaylistRecord, TextsArriveWhetherSetOrNot) {
  const std::string long_text(40, 'x');  // past the short-string buffer, so moved rather than copied
  meta::SelectedListContent message = testkit::minimal_playlist();
  message.set_revision(long_text + "revision");
  message.set_owner_username(long_text + "owner");
  meta::Item full = testkit::list_item(kItemUri);
  full.mutable_attributes()->set_added_by(long_text + "listener");
  full.mutable_attributes()->set_item_id(testkit::gid(7));
  *message.mutable_contents()->add_items() = full;
  *message.mutable_contents()->add_items() = testkit::list_item(kItemUri);
  message.mutable_diff()->set_from_revision(testkit::gid(1));
  message.mutable_diff()->set_to_revision(testkit::gid(2));
  *message.mutable_diff()->add_ops()->mutable_add()->add_items() = full;

  // parse_playlist takes its own copy, so the texts it moves out leave this local message intact.
  const Playlist playlist = *parse_playlist(message);
  EXPECT_EQ(playlist.revision, long_text + "revision");
  EXPECT_EQ(playlist.id.owner(), long_text + "owner");
  ASSERT_EQ(playlist.contents.items.size(), 2u);
  ASSERT_TRUE(playlist.diff);
  // The same full item is checked in the contents and in the diff's add. This shows both
  // conversion paths move texts out of their own copies.
  for (const Item* converted : {&playlist.contents.items[0], &playlist.diff->ops.at(0).add.items.at(0)}) {
    EXPECT_EQ(converted->attributes.added_by, long_text + "listener");
    EXPECT_EQ(converted->attributes.item_id, testkit::gid(7));
  }
  // The second item never set its texts, and they read empty rather than failing.
  EXPECT_EQ(playlist.contents.items[1].attributes.added_by, "");
  EXPECT_EQ(playlist.contents.items[1].attributes.item_id, "");
}

TEST(PlaylistRecord, TheIdReadsBackWhateverTheOwnerIsCalled) {
  // An empty owner name, one with a colon, and one shaped like a URI tail must all leave the URI
  // parsing back to the same id.
  for (const char* owner : {"owner", "", "a:b", "a:track:4uLU6hMCjMI75M1A2tKUQC"}) {
    SCOPED_TRACE(owner);
    meta::SelectedListContent owned = testkit::minimal_playlist();
    owned.set_owner_username(owner);
    const Result<Playlist> playlist = parse_playlist(owned);
    ASSERT_TRUE(playlist);
    // This is the round trip: the id's URI text must parse back to an equal id that still holds
    // the requested SpotifyId.
    const Result<SpotifyUri> again = SpotifyUri::from_uri(playlist->id.to_uri());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, playlist->id);
    EXPECT_EQ(*again->spotify_id(), SpotifyId(0, 5));
  }
}

TEST(PlaylistRecord, TimestampInMillisecondsOrMicroseconds) {
  struct TimestampCase {
    std::optional<std::int64_t> wire;
    Date expected;
    bool warns;
  };
  const Date kNovember2023 = *Date::from_calendar(2023, 11, 14, 22, 13, 20);
  // An unset timestamp gives the epoch. 9295169800000 is still taken as milliseconds. One more,
  // 9295169800001, is taken as microseconds, divided by 1000 to 9295169800 ms, and logs a warning.
  // A negative value stays milliseconds, one millisecond before the epoch.
  const TimestampCase cases[] = {
      {std::nullopt, *Date::from_unix_ms(0), false},
      {1'700'000'000'000, kNovember2023, false},
      {1'700'000'000'000'000, kNovember2023, true},
      {9295169800000, *Date::from_unix_ms(9295169800000), false},
      {9295169800001, *Date::from_unix_ms(9295169800), true},
      {-1, *Date::from_calendar(1969, 12, 31, 23, 59, 59, 999'000'000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire.value_or(0));
    // The log is captured per case, so each case sees only its own lines.
    testkit::LogCapture log;
    meta::SelectedListContent message = testkit::minimal_playlist();
    // The unset case leaves the field absent rather than setting zero.
    if (c.wire) message.set_timestamp(*c.wire);
    EXPECT_EQ(parse_playlist(message)->timestamp, c.expected);
    // Exactly one warning must appear when the value was rescaled, and none otherwise.
    EXPECT_EQ(log.messages(kTarget),
              c.warns ? std::vector<std::string>{"timestamp is very large; assuming it's in microseconds"}
                      : std::vector<std::string>{});
  }
}

TEST(PlaylistRecord, EnumsOutsideTheirTablesAreZero) {
  meta::SelectedListContent message = testkit::minimal_playlist();
  // 4 keeps its own level, while 7 and -1 read kUnknown, as 0 does by value.
  for (const std::int32_t level : {0, 4, 7, -1}) message.mutable_capabilities()->add_grantable_level(level);
  // 3 and 1 keep their blocking types, while 4 reads kUnspecified.
  for (const std::int32_t type : {3, 4, 1}) message.add_geoblock(type);
  const Playlist playlist = *parse_playlist(message);
  EXPECT_EQ(playlist.capabilities.grantable_level,
            (std::vector{PermissionLevel::kUnknown, PermissionLevel::kMadeFor, PermissionLevel::kUnknown,
                         PermissionLevel::kUnknown}));
  EXPECT_EQ(playlist.geoblock, (std::vector{GeoblockBlockingType::kImage, GeoblockBlockingType::kUnspecified,
                                            GeoblockBlockingType::kTitle}));
}

TEST(PlaylistRecord, TracksWarnWhenTheLengthDiffers) {
  // The warning compares the item count with length, which reads 0 when unset. Equal counts log
  // nothing.
  const std::tuple<int, std::optional<std::int32_t>, std::vector<std::string>> cases[] = {
      {9, 10, {"Got 9 tracks, but the list should contain 10 tracks."}},
      {2, std::nullopt, {"Got 2 tracks, but the list should contain 0 tracks."}},
      {3, 3, {}},
  };
  for (const auto& [count, length, warnings] : cases) {
    meta::SelectedListContent message = testkit::minimal_playlist();
    for (int i = 0; i < count; ++i) *message.mutable_contents()->add_items() = testkit::list_item(kItemUri);
    if (length) message.set_length(*length);
    const Playlist playlist = *parse_playlist(message);
    // The log is captured after parsing, so only what tracks() writes is checked.
    testkit::LogCapture log;
    const std::span<const Item> tracks = playlist.tracks();
    EXPECT_EQ(tracks.size(), static_cast<std::size_t>(count));
    // tracks() views the contents' own items rather than a copy.
    EXPECT_EQ(tracks.data(), playlist.contents.items.data());
    EXPECT_EQ(log.messages(kTarget), warnings);
  }
}

TEST(PlaylistRecord, FirstFailingFieldWins) {
  using Spoiler = testkit::Spoiler<meta::SelectedListContent>;
  using Message = meta::SelectedListContent;
  // The valid base holds an item, a diff, a sync_result copied from that diff and one resulting
  // revision. Each spoiler breaks one of these parts.
  meta::SelectedListContent valid = testkit::minimal_playlist();
  *valid.mutable_contents()->add_items() = testkit::list_item(kItemUri);
  valid.mutable_diff()->set_from_revision(testkit::gid(1));
  valid.mutable_diff()->set_to_revision(testkit::gid(2));
  *valid.mutable_sync_result() = valid.diff();
  valid.add_resulting_revisions(testkit::gid(3));
  // There is one spoiler per field: the timestamp, then contents, diff, sync_result and the
  // resulting revisions.
  const std::vector<Spoiler> spoilers{
      {"timestamp in year 10000 as microseconds",
       [](Message& m) { m.set_timestamp(253402300800000 * 1000); }, ErrorKind::kOutOfRange,
       "timestamp was not in range"},
      {"item without uri", [](Message& m) { m.mutable_contents()->add_items(); }, ErrorKind::kInvalidArgument,
       "URI does not belong to Spotify"},
      {"diff without from_revision", [](Message& m) { m.mutable_diff()->clear_from_revision(); },
       ErrorKind::kInvalidArgument, "ID cannot be parsed"},
      {"sync result item time in microseconds",
       [](Message& m) {
         // The sync result gets its own op with a valid item URI, so only that item's time fails.
         meta::Item* added = m.mutable_sync_result()->add_ops()->mutable_add()->add_items();
         *added = testkit::list_item(kItemUri);
         added->mutable_attributes()->set_timestamp(1'700'000'000'000'000);
       },
       ErrorKind::kOutOfRange, "timestamp was not in range"},
      {"resulting revision of 24 bytes", [](Message& m) { m.add_resulting_revisions(std::string(24, 'x')); },
       ErrorKind::kInvalidArgument, "ID cannot be parsed"},
  };
  testkit::expect_first_failures(valid, spoilers, parse_playlist);

  // A valid message requested with a track URI is refused with InvalidArgument and the text
  // "playlist_uri".
  const auto wrong_kind = Playlist::parse(std::move(valid), *SpotifyUri::from_uri("spotify:track:4uLU6hMCjMI75M1A2tKUQC"));
  EXPECT_EQ(wrong_kind.error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ(wrong_kind.error().error().text(), "playlist_uri");
}

}  // namespace
}  // namespace qs
