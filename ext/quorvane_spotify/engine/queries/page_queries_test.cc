/*
 * Runs the page queries against a fake catalogue and metadata service through QueryFixture. The
 * album tests cover rows across discs and the truncation log line, and the show test checks that
 * episodes are cut before lookup. Unparsable URIs are checked to fail silently without any lookup.
 * A table checks the top-track choice, including its fallbacks and the byte-exact country match.
 * The artist page is built from a shared fixture, and the tests check that a hanging album name
 * drops the whole page while a faulting album task drops only that album.
 */
#include "engine/queries/page_queries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/testkit/catalogue_records.h"
#include "engine/testkit/query_fixture.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testkit::item_id;
using testkit::item_uri;
using testkit::faulting;
using testkit::hanging;
using testkit::ItemScript;
using testkit::QueryFixture;
using Lines = std::vector<std::string>;
using Texts = std::vector<std::string>;

std::string track_uri(std::uint64_t n) { return item_uri("track", n); }

// Ids for tracks first through first + count - 1; a count of 0 gives none.
std::vector<SpotifyUri> track_ids(std::uint64_t first, std::uint64_t count) {
  std::vector<SpotifyUri> ids;
  for (std::uint64_t i = first; i < first + count; ++i) ids.push_back(item_id("track", i));
  return ids;
}

// Registers tracks 0 through count - 1, named "T0", "T1", and so on, so row lookups find them.
void add_tracks(QueryFixture& f, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    f.catalogue->add_track(track_uri(i), testkit::track_record("T" + std::to_string(i)));
  }
}

Texts row_uris(const std::vector<TrackRecord>& rows) {
  Texts texts;
  for (const TrackRecord& row : rows) texts.push_back(row.uri);
  return texts;
}

Texts texts_of(const std::vector<SpotifyUri>& ids) {
  Texts texts;
  for (const SpotifyUri& id : ids) texts.push_back(id.to_uri());
  return texts;
}

// The two discs hold 12 + 18 = 30 tracks. With a limit of 20, the rows are the first 20 in disc
// order: all 12 of disc one and 8 of disc two. The log reports 30 available and 20 loaded.
TEST(AlbumQuery, ListsEveryDiscUpToTheLimit) {
  QueryFixture f;
  add_tracks(f, 30);
  const std::string album = item_uri("album", 1);
  f.catalogue->add_album(album, testkit::album_record("Record", {"A", "B"}, {track_ids(0, 12), track_ids(12, 18)}));

  const auto page = f.run(album_query(f.context(), album, 20));

  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->uri, album);
  EXPECT_EQ(page->name, "Record");
  EXPECT_EQ(page->artist, "A, B");
  EXPECT_EQ(row_uris(page->tracks), texts_of(track_ids(0, 20)));
  EXPECT_EQ(f.log.lines(), Lines{"[spotify] list truncated: 30 tracks available, 20 loaded (limit)"});
}

// An album with no artists and no discs is still a page; joined turns the empty artist list into
// "".
TEST(AlbumQuery, WithoutArtistsOrTracks) {
  QueryFixture f;
  const std::string album = item_uri("album", 1);
  f.catalogue->add_album(album, testkit::album_record("Empty"));
  const auto page = f.run(album_query(f.context(), album, 20));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(collection_text(page), R"({"artist":"","name":"Empty","tracks":[],"uri":")" + album + R"("})");
}

// There are 101 lookups: one for the show and one for each of the first 100 episodes. No
// truncation line appears because the cut happens before track_rows.
TEST(ShowQuery, CutsTheEpisodesBeforeLookingThemUp) {
  QueryFixture f;
  std::vector<SpotifyUri> episodes;
  for (std::uint64_t i = 0; i < 500; ++i) {
    episodes.push_back(item_id("episode", i));
    f.catalogue->add_episode(item_uri("episode", i), testkit::episode_record("E", "Cast", 1));
  }
  const std::string show = item_uri("show", 1);
  f.catalogue->add_show(show, testkit::show_record("Cast", "Publisher", episodes));

  const auto page = f.run(show_query(f.context(), show, 100));

  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->artist, "Publisher");
  ASSERT_EQ(page->tracks.size(), 100u);
  EXPECT_EQ(page->tracks.back().uri, item_uri("episode", 99));
  EXPECT_EQ(f.metadata->lookups(), 101);
  EXPECT_EQ(f.log.lines(), Lines{});
}

// Three malformed texts: no scheme, a bad id, and the empty text.
TEST(PageQueries, UrisThatDoNotParseGiveNothingSilently) {
  QueryFixture f;
  EXPECT_EQ(f.run(album_query(f.context(), "album", 10)), std::nullopt);
  EXPECT_EQ(f.run(show_query(f.context(), "spotify:show:?", 10)), std::nullopt);
  EXPECT_EQ(f.run(artist_query(f.context(), "", 10)), std::nullopt);
  EXPECT_EQ(f.metadata->lookups(), 0);
  EXPECT_EQ(f.log.lines(), Lines{});
}

// Top-track entries as (country, first track, count) and the tracks chosen for
// the user's country "SE".
struct TopCase {
  const char* name;
  std::vector<TopTracks> entries;
  std::uint64_t limit;
  Texts chosen;
};

// Builds an entry with `count` consecutive track ids starting at `first`; a count of 0 makes an
// empty entry.
TopTracks top(const char* country, std::uint64_t first, std::uint64_t count) {
  return TopTracks{country, track_ids(first, count)};
}

// In the byte-for-byte case, neither "se" nor "SE " equals "SE", so the first non-empty entry,
// "se", is chosen.
std::vector<TopCase> top_cases() {
  return {
      {"own country wins after another", {top("DE", 0, 2), top("SE", 10, 3)}, 50, texts_of(track_ids(10, 3))},
      {"other countries only: the first non-empty", {top("DE", 0, 0), top("US", 5, 2), top("GB", 7, 1)}, 50,
       texts_of(track_ids(5, 2))},
      {"own country empty: the first non-empty before it", {top("DE", 0, 2), top("SE", 0, 0), top("US", 5, 2)}, 50,
       texts_of(track_ids(0, 2))},
      {"own country first but empty, nothing before", {top("SE", 0, 0), top("US", 5, 2)}, 50, {}},
      {"country codes compare byte for byte", {top("se", 0, 1), top("SE ", 3, 1)}, 50, texts_of(track_ids(0, 1))},
      {"cut to the limit", {top("SE", 0, 10)}, 3, texts_of(track_ids(0, 3))},
      {"no entries", {}, 50, {}},
  };
}

TEST(ArtistQuery, ChoosesTheTopTracks) {
  for (const TopCase& c : top_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_top_tracks(c.entries, "SE", c.limit), c.chosen);
  }
}

// An artist with top tracks, album groups [A1, A2], [], [B1] (B1 cannot be
// fetched), ten related artists and two biographies.
struct ArtistFixture : QueryFixture {
  // Album 3 is never added to the catalogue, which is why B1 cannot be fetched. The fields a1 and
  // artist are initialised before this body runs.
  ArtistFixture() {
    add_tracks(*this, 10);
    catalogue->add_album(a1, testkit::album_record("First"));
    catalogue->add_album(item_uri("album", 2), testkit::album_record("Second"));
    testkit::ArtistSketch record;
    record.name = "Band";
    record.top_tracks = {top("SE", 0, 10)};
    record.album_groups = {{item_id("album", 1), item_id("album", 2)}, {}, {item_id("album", 3)}};
    for (std::uint64_t i = 0; i < 10; ++i) {
      record.related.push_back(testkit::Named{item_id("artist", 100 + i), "R" + std::to_string(i)});
    }
    record.biographies = {"<a href=\"x\">Bio</a>", "Other"};
    catalogue->add_artist(artist, testkit::artist_record(record));
  }
  const std::string a1 = item_uri("album", 1);
  const std::string b1 = item_uri("album", 3);
  const std::string artist = item_uri("artist", 1);
};

// A limit of 3 cuts the top tracks and the related artists to three each. Only two groups hold
// albums, so both are named.
TEST(ArtistQuery, BuildsThePage) {
  ArtistFixture f;
  // The given text repeats as it is, though the canonical form drops the tail.
  const std::string given = f.artist + ":tail";

  const auto page = f.run(artist_query(f.context(), given, 3));

  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->uri, given);
  EXPECT_EQ(page->name, "Band");
  EXPECT_EQ(page->biography, "<a href=\"x\">Bio</a>");
  EXPECT_EQ(row_uris(page->top), texts_of(track_ids(0, 3)));
  // B1 could not be fetched, so its row carries its URI as its name.
  EXPECT_EQ(named_rows_text(page->albums), named_rows_text({{f.a1, "First"}, {f.b1, f.b1}}));
  EXPECT_EQ(named_rows_text(page->related),
            named_rows_text({{item_uri("artist", 100), "R0"},
                                        {item_uri("artist", 101), "R1"},
                                        {item_uri("artist", 102), "R2"}}));
}

// Every list is empty and the biography is "", yet the page is still returned.
TEST(ArtistQuery, AnEmptyArtistIsAPage) {
  QueryFixture f;
  const std::string artist = item_uri("artist", 1);
  testkit::ArtistSketch record;
  record.name = "Quiet";
  f.catalogue->add_artist(artist, testkit::artist_record(record));
  const auto page = f.run(artist_query(f.context(), artist, 50));
  EXPECT_EQ(artist_text(page),
            R"({"albums":[],"biography":"","name":"Quiet","related":[],"top":[],"uri":")" + artist + R"("})");
}

// A hanging lookup counts as a network problem and sets the latch, so the page is dropped although
// the artist and the top tracks were found.
TEST(ArtistQuery, AnAlbumNameWithoutAnswerDropsThePage) {
  ArtistFixture f;
  // The short time limit keeps the hanging lookup from holding up the test.
  f.request_limit = 200ms;
  f.catalogue->script(f.a1, hanging());
  EXPECT_EQ(f.run(artist_query(f.context(), f.artist, 50)), std::nullopt);
  // B1's lookup ends at once with its plain failure, A1's at the time limit.
  EXPECT_EQ(f.log.lines(), (Lines{"[spotify] Album: Requested entity was not found { fake metadata: unknown item }",
                                  "[spotify] network problem: Album: no answer after 8 s"}));
}

// A faulting task is not treated as a network problem: the page survives and only A1 is missing
// from its albums.
TEST(ArtistQuery, AnAlbumNameTaskEndingAbnormallyDropsOnlyItsAlbum) {
  ArtistFixture f;
  f.catalogue->script(f.a1, faulting());
  const auto page = f.run(artist_query(f.context(), f.artist, 50));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(named_rows_text(page->albums), named_rows_text({{f.b1, f.b1}}));
}

}  // namespace
}  // namespace qs
