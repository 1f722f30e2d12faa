/*
 * Tests the item lookups through QueryFixture. The fixture provides a fake catalogue and metadata
 * client whose answers are scripted per URI or for all items. `f.run` drives a coroutine to its
 * end, and `f.log` collects the lines logged. The cases cover truncation and the eight-at-once
 * bound, order under reversed answers, one bad lookup among ten, the row mapping for each kind,
 * the fallback to the URI for named rows, and the now-playing fill racing a second open.
 */
#include "engine/queries/item_lookups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/testkit/catalogue_records.h"
#include "engine/testkit/query_fixture.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testkit::item_id;
using testkit::item_uri;
using testkit::FakeCatalogue;
using testkit::answering_after;
using testkit::answering_once;
using testkit::answering_once_in_flight;
using testkit::failing_with;
using testkit::faulting;
using testkit::ItemScript;
using testkit::QueryFixture;
using Lines = std::vector<std::string>;

// This track has no artists, no album and a duration of 1000.
Track track_named(const std::string& name) { return testkit::track_record(name, {}, std::nullopt, 1000); }

// Index i here is the same ID that `add_named_tracks` names "T<i>", so `uris[i]` maps to title
// "T<i>".
std::vector<std::string> track_uris(int count) {
  std::vector<std::string> uris;
  for (int i = 0; i < count; ++i) uris.push_back(item_uri("track", static_cast<std::uint64_t>(i)));
  return uris;
}

// A catalogue holding `count` tracks named "T0", "T1", ...
void add_named_tracks(QueryFixture& f, int count) {
  for (int i = 0; i < count; ++i) f.catalogue->add_track(item_uri("track", i), track_named("T" + std::to_string(i)));
}

std::vector<std::string> titles(const std::vector<TrackRecord>& rows) {
  std::vector<std::string> names;
  for (const TrackRecord& row : rows) names.push_back(row.title);
  return names;
}

// Zero URIs never exceed the limit, so no truncation line is logged. The result is an empty
// vector, not nothing, because the latch stays unset.
TEST(TrackRows, AnEmptyListIsAnEmptyResultWithoutALine) {
  QueryFixture f;
  const auto rows = f.run(track_rows(f.context(), {}, 100));
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(f.log.lines(), Lines{});
}

TEST(TrackRows, TruncatesToTheLimitAndLooksUpEightAtATime) {
  QueryFixture f;
  add_named_tracks(f, 250);
  // The answers wait until eight are asked at once: no timing decides it.
  f.catalogue->script_all(answering_once_in_flight(8));
  const std::vector<std::string> uris = track_uris(250);

  // Only the first 100 of the 250 URIs should be asked for, at most eight at a time under the
  // list's permits.
  const auto rows = f.run(track_rows(f.context(), uris, 100));

  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 100u);
  for (std::size_t i = 0; i < rows->size(); ++i) EXPECT_EQ((*rows)[i].uri, uris[i]);
  // The tasks send their requests in no fixed order, so both sides are sorted before they are
  // compared.
  std::vector<std::string> asked = f.metadata->asked();
  std::sort(asked.begin(), asked.end());
  std::vector<std::string> first(uris.begin(), uris.begin() + 100);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(asked, first);
  // This is exactly 8: the scripted answers hold back until eight requests are in flight, and the
  // permits allow no more than eight.
  EXPECT_EQ(f.metadata->most_in_flight(), 8);
  EXPECT_EQ(f.log.lines(), Lines{"[spotify] list truncated: 250 tracks available, 100 loaded (limit)"});
}

TEST(TrackRows, KeepsTheListOrderWhenAnswersArriveReversed) {
  QueryFixture f;
  add_named_tracks(f, 8);
  const std::vector<std::string> uris = track_uris(8);
  // The delays run 160, 140, … down to 20 ms. T7 answers first and T0 answers last, while all
  // eight hold permits at the same time.
  for (int i = 0; i < 8; ++i) f.catalogue->script(uris[i], answering_after(std::chrono::milliseconds(160 - 20 * i)));

  const auto rows = f.run(track_rows(f.context(), uris, 100));

  ASSERT_TRUE(rows.has_value());
  // The titles still come back in list order, because the join keeps spawn order.
  EXPECT_EQ(titles(*rows), (std::vector<std::string>{"T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7"}));
}

// One lookup of ten misbehaves; what the list gives.
struct OneBadLookupCase {
  const char* name;
  ItemScript script;
  std::optional<std::size_t> rows;  // none: the list gives nothing
  // This is an upper bound on the requests made. The exact count depends on whether the waiting
  // tasks start before the latch is set.
  int most_lookups;
  Lines lines;
  // When true, the nine good lookups answer only after the latch is set; otherwise they answer
  // after 50 ms.
  bool others_wait_for_the_latch = false;
};

// A not-found failure logs one line but leaves the latch unset, so nine rows come back. A fault
// drops the item without a line. An unavailable failure sets the latch, so the whole list gives
// nothing.
const OneBadLookupCase kOneBadLookupCases[] = {
    {"plain failure: left out, one line, no retry",
     failing_with(ErrorKind::kNotFound),
     9,
     10,
     {"[spotify] Track: Requested entity was not found { fake metadata }"}},
    {"ended abnormally: left out silently", faulting(), 9, 10, {}},
    // The others answer only once the failure has set the latch, however
    // slow the machine: the two waiting for a permit then find it set and
    // ask nothing.
    {"network problem: the whole list gives nothing",
     failing_with(ErrorKind::kUnavailable),
     std::nullopt,
     8,
     {"[spotify] network problem: Track: Service unavailable { fake metadata }"},
     true},
};

TEST(TrackRows, OneBadLookup) {
  for (const auto& c : kOneBadLookupCases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh fixture, so the latch, the log and the counters start clean.
    QueryFixture f;
    add_named_tracks(f, 10);
    const std::vector<std::string> uris = track_uris(10);
    // The others answer late: the bad one ends while the first eight hold
    // every permit.
    f.catalogue->script_all(c.others_wait_for_the_latch
                                ? answering_once([latch = f.latch] { return latch->is_set(); })
                                : answering_after(50ms));
    // The bad lookup is `uris[2]`, which is why "T2" is the title missing from the expected nine.
    f.catalogue->script(uris[2], c.script);

    const auto rows = f.run(track_rows(f.context(), uris, 100));

    EXPECT_LE(f.metadata->lookups(), c.most_lookups);
    EXPECT_EQ(f.log.lines(), c.lines);
    ASSERT_EQ(rows.has_value(), c.rows.has_value());
    // In the case where the list gives nothing, only the lookup count and the log lines are
    // checked.
    if (!rows) continue;
    ASSERT_EQ(rows->size(), *c.rows);
    EXPECT_EQ(titles(*rows), (std::vector<std::string>{"T0", "T1", "T3", "T4", "T5", "T6", "T7", "T8", "T9"}));
  }
}

TEST(FetchItemRow, TextsThatDoNotParseGiveNothingWithoutARequest) {
  QueryFixture f;
  // None of these four texts parses. The zero lookup count below shows that parsing happens before
  // any request.
  for (const char* text : {"", "spotify", "http://open/track/1", "spotify:track:not-base62"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(f.run(fetch_item_row(f.context(), text)), std::nullopt);
  }
  EXPECT_EQ(f.metadata->lookups(), 0);
  EXPECT_EQ(f.log.lines(), Lines{});
}

// One item as the catalogue holds it (under the canonical form of `uri`) and
// the row its lookup gives.
struct RowCase {
  const char* name;
  std::string uri;
  // The item is either a Track or an Episode; the visit below stores it with the matching
  // catalogue call.
  FakeCatalogue::Item item;
  TrackRecord row;
};

std::string row_text(const TrackRecord& row) { return track_rows_text({row}); }

// The expected rows trace the mapping. An episode puts its show name in both artist and album.
// Durations of -5 and -1 become 0. Two artists are joined as "A, B". A nameless album still yields
// album 0's URI. An album URI and an 11-byte text are both fetched as tracks.
std::vector<RowCase> row_cases() {
  const std::string episode = item_uri("episode", 1);
  const std::string two_artists = item_uri("track", 2);
  const std::string bare = item_uri("track", 3);
  const std::string album = item_uri("album", 4);
  const Track song = testkit::track_record("Song", {{item_id("artist", 1), "A"}, {item_id("artist", 2), "B"}},
                                           testkit::Named{item_id("album", 1), "Album"}, 215000);
  return {
      {"an episode: the show's name twice, no URIs", episode, testkit::episode_record("Ep", "Show", 1234),
       TrackRecord{episode, "Ep", "Show", "Show", "", "", 1234}},
      {"an episode's negative duration", episode, testkit::episode_record("Ep", "Show", -5),
       TrackRecord{episode, "Ep", "Show", "Show", "", "", 0}},
      {"artists joined, the first one's URI", two_artists, song,
       TrackRecord{two_artists, "Song", "A, B", "Album", item_uri("artist", 1), item_uri("album", 1), 215000}},
      {"no artist, a nameless album, negative duration", bare, testkit::track_record("Bare", {}, std::nullopt, -1),
       TrackRecord{bare, "Bare", "", "", "", item_uri("album", 0), 0}},
      {"an album URI is looked up as a track", album, testkit::track_record("Odd", {}, std::nullopt, 7),
       TrackRecord{album, "Odd", "", "", "", item_uri("album", 0), 7}},
      {"a text shorter than 16 bytes is a track", "spotify:x:y", testkit::track_record("Short", {}, std::nullopt, 0),
       TrackRecord{"spotify:x:y", "Short", "", "", "", item_uri("album", 0), 0}},
  };
}

TEST(FetchItemRow, RowsOfEachKind) {
  for (const RowCase& c : row_cases()) {
    SCOPED_TRACE(c.name);
    QueryFixture f;
    // The item is stored under the canonical text of the parsed URI, not under the case's raw
    // text.
    const std::string canonical = SpotifyUri::from_uri(c.uri)->to_uri();
    std::visit(
        [&](const auto& record) {
          using Record = std::decay_t<decltype(record)>;
          if constexpr (std::is_same_v<Record, Track>) f.catalogue->add_track(canonical, record);
          if constexpr (std::is_same_v<Record, Episode>) f.catalogue->add_episode(canonical, record);
        },
        c.item);
    const std::optional<TrackRecord> row = f.run(fetch_item_row(f.context(), c.uri));
    ASSERT_TRUE(row.has_value());
    // The rows are compared through their rendered text, so every rendered field must match.
    EXPECT_EQ(row_text(*row), row_text(c.row));
    EXPECT_EQ(f.log.lines(), Lines{});
  }
}

TEST(NamedRows, FallBackToTheUriAndKeepTheOrder) {
  QueryFixture f;
  const std::string known = item_uri("playlist", 1);
  const std::string missing = item_uri("playlist", 2);
  const std::string faulty = item_uri("playlist", 3);
  f.catalogue->add_playlist(known, testkit::playlist_record("Mix"));
  f.catalogue->script(faulty, faulting());

  // Five inputs give four rows. `missing` falls back to its URI after one logged not-found line.
  // "not a uri" falls back with no request. `known` appears twice and both times is named "Mix".
  // `faulty` ends abnormally and is dropped.
  const auto rows =
      f.run(named_rows(f.context(), NamedKind::kPlaylist, {missing, "not a uri", known, faulty, known}));

  EXPECT_EQ(named_rows_text(rows),
            named_rows_text({{missing, missing}, {"not a uri", "not a uri"}, {known, "Mix"}, {known, "Mix"}}));
  EXPECT_EQ(f.log.lines(), Lines{"[spotify] Playlist: Requested entity was not found { fake metadata: unknown item }"});
}

TEST(NamedRows, LookUpEightAtATime) {
  QueryFixture f;
  std::vector<std::string> uris;
  std::vector<NamedRecord> expected;
  // Twenty albums with eight permits mean the lookups run in several waves; the output must still
  // follow the input order.
  for (std::uint64_t i = 0; i < 20; ++i) {
    uris.push_back(item_uri("album", i));
    f.catalogue->add_album(uris.back(), testkit::album_record("A" + std::to_string(i)));
    expected.push_back(NamedRecord{uris.back(), "A" + std::to_string(i)});
  }
  // The answers wait until eight are asked at once: no timing decides it.
  f.catalogue->script_all(answering_once_in_flight(8));

  const auto rows = f.run(named_rows(f.context(), NamedKind::kAlbum, uris));

  EXPECT_EQ(named_rows_text(rows), named_rows_text(expected));
  EXPECT_EQ(f.metadata->most_in_flight(), 8);
}

TEST(NowPlayingFill, FillsTheCurrentItemOnly) {
  QueryFixture f;
  const std::string a = item_uri("track", 1);
  const std::string b = item_uri("track", 2);
  const Track song =
      testkit::track_record("Song", {{item_id("artist", 1), "A"}}, testkit::Named{item_id("album", 1), "Album"}, 5000);
  f.catalogue->add_track(a, song);
  f.catalogue->add_track(b, song);
  // A's answer is delayed by 100 ms, so B is opened before A's fill can run.
  f.catalogue->script(a, answering_after(100ms));
  EngineState state;

  // A is opened and, before its lookup ends, B.
  NowPlayingRecord opened_a;
  opened_a.uri = a;
  opened_a.state = "loading";
  // Each open sets the record first and then starts its fill, in the same order an open would.
  state.set_now_playing(opened_a);
  start_now_playing_fill(f.context(), state, a);
  NowPlayingRecord opened_b;
  opened_b.uri = b;
  opened_b.state = "playing";
  opened_b.position_ms = 300;
  state.set_now_playing(opened_b);
  start_now_playing_fill(f.context(), state, b);

  // Each fill holds the session until it has ended.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (f.session.use_count() > 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(5ms);
  }
  // Both fills sent a request, even though A's answer is discarded.
  EXPECT_EQ(f.metadata->lookups(), 2);
  const NowPlayingRecord now = state.now_playing();
  // Title, artist, album and duration come from B's lookup, while "playing" and 300 keep the
  // values set when B was opened.
  EXPECT_EQ(now_playing_text(now),
            now_playing_text(NowPlayingRecord{b, "Song", "A", "Album", "playing", 5000, 300}));
}

}  // namespace
}  // namespace qs
