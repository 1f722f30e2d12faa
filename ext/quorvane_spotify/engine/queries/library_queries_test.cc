/*
 * Tests the library queries with QueryFixture. Its fake session records the context URIs asked for
 * and the number of calls, and replies as scripted. Helpers build track and playlist URIs,
 * contexts from pages, and radio JSON. The tests check how the search URI is built, context order,
 * the collection URI, playlist filtering from the rootlist, playlist item listing, handling of
 * unparsable input, and which radio answer wins.
 */
#include "engine/queries/library_queries.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/queries/radio_answer.h"
#include "engine/testkit/catalogue_records.h"
#include "engine/testkit/query_fixture.h"

namespace qs {
namespace {

using testkit::FakeCatalogue;
using testkit::FakeReply;
using testkit::FakeSession;
using testkit::item_id;
using testkit::item_uri;
using testkit::failing_with;
using testkit::ItemScript;
using testkit::reply_with;
using testkit::QueryFixture;
using Lines = std::vector<std::string>;
using Texts = std::vector<std::string>;

std::string t(std::uint64_t n) { return item_uri("track", n); }
std::string p(std::uint64_t n) { return item_uri("playlist", n); }

// Tracks 1..count named "T1", "T2", ...
void add_tracks_from_one(QueryFixture& f, std::uint64_t count) {
  for (std::uint64_t i = 1; i <= count; ++i) {
    f.catalogue->add_track(t(i), testkit::track_record("T" + std::to_string(i)));
  }
}

Texts uris(const std::vector<TrackRecord>& rows) {
  Texts texts;
  for (const TrackRecord& row : rows) texts.push_back(row.uri);
  return texts;
}

// Each inner vector becomes one page; a nullopt entry is a track without a URI.
Context context_of(std::vector<std::vector<std::optional<std::string>>> pages) {
  Context context;
  for (auto& page : pages) {
    ContextPage& added = context.pages.emplace_back();
    for (auto& uri : page) added.tracks.push_back(ContextTrack{std::move(uri)});
  }
  return context;
}

struct ContextUriCase {
  std::string query;
  std::string uri;
};

// These cases show that only U+0020 splits words. The tab and the non-ASCII bytes pass through
// unchanged.
const ContextUriCase kContextUriCases[] = {
    {"one  two three ", "spotify:search:one+two+three"},
    {"  lead", "spotify:search:lead"},
    {"tab\tstays", "spotify:search:tab\tstays"},
    {"", "spotify:search:"},
    {"   ", "spotify:search:"},
    // Nothing is escaped: the service client encodes the path.
    {"what? #1 a/b c+d \xC3\xA9t\xC3\xA9", "spotify:search:what?+#1+a/b+c+d+\xC3\xA9t\xC3\xA9"},
};

TEST(SearchByContext, SplitsTheQueryAtBlanksOnlyAndEscapesNothing) {
  for (const auto& c : kContextUriCases) {
    SCOPED_TRACE(c.query);
    QueryFixture f;
    const auto rows = f.run(search_by_context(f.context(), c.query, 30));
    ASSERT_TRUE(rows.has_value());
    // Only the URI asked for is checked; the rows of the default reply do not matter here.
    EXPECT_EQ(f.session->context_uris(), Texts{c.uri});
  }
}

TEST(SearchByContext, ListsTheTracksPresentPageByPage) {
  QueryFixture f;
  add_tracks_from_one(f, 4);
  // Pages {t1, t2}, {}, {none, t3}, {t1}: the empty page and the missing URI are skipped, and the
  // second t1 is kept, giving t1, t2, t3, t1.
  f.session->script_context(reply_with<Context>(context_of({{t(1), t(2)}, {}, {std::nullopt, t(3)}, {t(1)}})));
  const auto rows = f.run(search_by_context(f.context(), "words", 30));
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(uris(*rows), (Texts{t(1), t(2), t(3), t(1)}));
}

TEST(LikedSongs, ResolvesTheUsersCollection) {
  QueryFixture f;
  // The username contains a space and a colon, and neither is escaped in the collection URI.
  f.session->set_user("Name With:Colon", "SE", {});
  const auto rows = f.run(liked_songs(f.context(), 10000));
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(f.session->context_uris(), Texts{"spotify:user:Name With:Colon:collection"});
}

// A listing of five items, two of them not playlists, named at two limits.
struct RootlistCase {
  std::uint64_t limit;
  std::vector<NamedRecord> rows;
};

TEST(ListPlaylists, KeepsPlaylistsUpToTheLimit) {
  // p2 has no catalogue entry, so it is named by its URI. The lookup count equals the row count
  // because only playlist items are looked up.
  const std::string listing = FakeCatalogue::list_body({p(1), t(1), std::nullopt, p(2), p(3)});
  const RootlistCase cases[] = {
      {100, {{p(1), "One"}, {p(2), p(2)}, {p(3), "Three"}}},
      {2, {{p(1), "One"}, {p(2), p(2)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    QueryFixture f;
    f.catalogue->add_playlist(p(1), testkit::playlist_record("One"));
    f.catalogue->add_playlist(p(3), testkit::playlist_record("Three"));
    f.session->script_rootlist(reply_with<std::string>(listing));
    const auto rows = f.run(list_playlists(f.context(), c.limit));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(named_rows_text(*rows), named_rows_text(c.rows));
    EXPECT_EQ(f.metadata->lookups(), static_cast<int>(c.rows.size()));
  }
}

TEST(ListPlaylists, AnUndecodableListingIsNoResultSilently) {
  QueryFixture f;
  // The body cannot be decoded. The expected outcome is no line, an unset latch and exactly one
  // rootlist call, so there is no retry.
  f.session->script_rootlist(reply_with<std::string>("\x0a\x05garbage"));
  EXPECT_EQ(f.run(list_playlists(f.context(), 100)), std::nullopt);
  EXPECT_EQ(f.log.lines(), Lines{});
  EXPECT_FALSE(f.latch->is_set());
  EXPECT_EQ(f.session->calls(FakeSession::kRootlist), 1);
}

TEST(ListPlaylists, NamesAreDiscardedAfterANetworkProblem) {
  QueryFixture f;
  f.session->script_rootlist(reply_with<std::string>(FakeCatalogue::list_body({p(1), p(2)})));
  f.catalogue->add_playlist(p(1), testkit::playlist_record("One"));
  // p2's unavailable failure sets the latch, so the whole list gives nothing even though p1 was
  // named.
  f.catalogue->script(p(2), failing_with(ErrorKind::kUnavailable));
  EXPECT_EQ(f.run(list_playlists(f.context(), 100)), std::nullopt);
  EXPECT_EQ(f.log.lines(), Lines{"[spotify] network problem: Playlist: Service unavailable { fake metadata }"});
}

TEST(PlaylistTrackRows, ListsTheItemsInOrder) {
  QueryFixture f;
  add_tracks_from_one(f, 3);
  const Episode episode = testkit::episode_record("Ep", "Show", 10);
  f.catalogue->add_episode(item_uri("episode", 1), episode);
  f.catalogue->add_playlist(
      p(1), testkit::playlist_record("Mix", {item_id("track", 3), item_id("episode", 1), item_id("track", 1)}));
  const auto rows = f.run(playlist_track_rows(f.context(), p(1), 10000));
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(uris(*rows), (Texts{t(3), item_uri("episode", 1), t(1)}));
}

TEST(PlaylistTrackRows, UnparsableUrisGiveNothingSilently) {
  QueryFixture f;
  // Neither text parses, so neither the metadata client nor the radio is asked.
  EXPECT_EQ(f.run(playlist_track_rows(f.context(), "spotify:playlist:!", 100)), std::nullopt);
  EXPECT_EQ(f.run(track_radio(f.context(), "not a uri", 100)), std::nullopt);
  EXPECT_EQ(f.metadata->lookups(), 0);
  EXPECT_EQ(f.session->calls(FakeSession::kRadio), 0);
  EXPECT_EQ(f.log.lines(), Lines{});
}

// A radio answer and what the radio lists (none: no result).
struct RadioCase {
  const char* name;
  std::string answer;
  std::optional<Texts> rows;
};

// This wraps the given item texts in {"mediaItems":[…]}, separated by commas.
std::string media(const Texts& items) {
  std::string answer = R"({"mediaItems":[)";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) answer += ',';
    answer += items[i];
  }
  return answer + "]}";
}

std::string item(const std::string& uri) { return R"({"uri":")" + uri + R"("})"; }

// In the first case, t3 is gathered, p2 has no rows, and p1 returns t1 and t2 before t4 is
// reached. In the second, unfetchable p3 is passed over and t3 and t4 remain. In the "albums only"
// case no tracks are gathered, so the radio gives nothing.
std::vector<RadioCase> radio_cases() {
  // Playlist 1 holds tracks 1 and 2; playlist 2 is empty; playlist 3 cannot be fetched.
  return {
      {"the first playlist with tracks wins", media({item(t(3)), item(p(2)), item(p(1)), item(t(4))}),
       Texts{t(1), t(2)}},
      {"an unfetchable playlist, then two tracks", media({item(p(3)), item(t(3)), item(t(4))}),
       Texts{t(3), t(4)}},
      {"elements without a text uri are skipped",
       media({R"({"uri":7})", "3", R"({"id":"x"})", item(item_uri("album", 1)), item(t(4))}), Texts{t(4)}},
      {"no items", media({}), std::nullopt},
      {"albums only", media({item(item_uri("album", 1)), item(item_uri("album", 2))}), std::nullopt},
      {"mediaItems not an array", R"({"mediaItems":{}})", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
  };
}

TEST(TrackRadio, Answers) {
  for (const RadioCase& c : radio_cases()) {
    SCOPED_TRACE(c.name);
    QueryFixture f;
    add_tracks_from_one(f, 4);
    f.catalogue->add_playlist(p(1), testkit::playlist_record("One", {item_id("track", 1), item_id("track", 2)}));
    f.catalogue->add_playlist(p(2), testkit::playlist_record("Two"));
    f.session->script_radio(reply_with<std::string>(c.answer));

    // The seed t9 is not in the catalogue; it is only sent to the radio request.
    const auto rows = f.run(track_radio(f.context(), t(9), 50));

    ASSERT_EQ(rows.has_value(), c.rows.has_value());
    if (rows) {
      EXPECT_EQ(uris(*rows), *c.rows);
    }
    // The latch stays unset in every case, including the one with the unfetchable playlist.
    EXPECT_FALSE(f.latch->is_set());
  }
}

TEST(RadioItems, KeepsPlaylistsAndTracksInOrder) {
  // A bare "spotify:playlist:" counts as a playlist, while "spotify:track" without a final colon
  // is dropped.
  const auto items = radio_items(media({item(t(1)), item("spotify:playlist:"), item("spotify:track"), item(p(1))}));
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(*items, (std::vector<RadioItem>{{RadioItem::Kind::kTrack, t(1)},
                                            {RadioItem::Kind::kPlaylist, "spotify:playlist:"},
                                            {RadioItem::Kind::kPlaylist, p(1)}}));
  EXPECT_EQ(radio_items("[]"), std::nullopt);
  EXPECT_EQ(radio_items(R"({"other":[]})"), std::nullopt);
}

}  // namespace
}  // namespace qs
