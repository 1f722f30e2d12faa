// The queries' three costs, each beside its anchor:
// - one track list of 2000 URIs whose lookups each take 1 ms, beside 250
//   waits of 1 ms one after another: eight lookups at a time can do no better
//   than 2000 / 8 × 1 ms, so the list should stay near that line;
// - 10,000 track rows printed as the exports print them, beside RapidJSON's
//   writer printing the same members;
// - one search answer of 6 groups × 50 items read into rows, beside the bare
//   parse of the same text by RapidJSON and simdjson.
// A list far above its line would mean the permits serialise lookups.
#include <benchmark/benchmark.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include "base/asio_coroutine_warnings.h"
#include "engine/base/json_shapes.h"
#include "engine/queries/item_lookups.h"
#include "engine/queries/pathfinder_answer.h"
#include "engine/testkit/catalogue_records.h"
#include "engine/testkit/query_fixture.h"

namespace {

using namespace std::chrono_literals;

// The anchor runs kListLength / qs::kLookupPermits waits; the division is on integers, so a permit
// count that does not divide 2000 drops the remainder from the line.
constexpr std::size_t kListLength = 2000;
// Serves both as each scripted lookup's delay and as each anchor wait, so the list and its line
// are measured in the same unit.
constexpr std::chrono::milliseconds kLookupLatency{1};
constexpr std::size_t kRows = 10000;
// Items built into each of the six groups and the limit handed to pathfinder_rows; the check
// expects 6 × 50 = 300 rows back.
constexpr std::uint64_t kSearchLimit = 50;

// ---- Lookup fan-out ------------------------------------------------------------

asio::awaitable<void> serial_waits(std::size_t count) {
  // One timer is reused; expires_after rearms it before each wait.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (std::size_t i = 0; i < count; ++i) {
    timer.expires_after(kLookupLatency);
    // Each wait starts only after the previous one ends, so `count` waits take at least `count` ×
    // 1 ms, e.g. 250 waits take no less than 250 ms.
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// The anchor: the waits of the best schedule eight lanes allow.
void BM_LookupFanoutBound(benchmark::State& state) {
  qs::testkit::QueryFixture f;
  // Each iteration runs the whole chain of waits through the fixture, so one iteration's time is
  // the line the fan-out is judged against.
  for (auto _ : state) f.run(serial_waits(kListLength / qs::kLookupPermits));
}

void BM_LookupFanout(benchmark::State& state) {
  qs::testkit::QueryFixture f;
  std::vector<std::string> uris;
  for (std::size_t i = 0; i < kListLength; ++i) {
    // Every URI is distinct and registered as a track, so each of the 2000 lookups has a record to
    // find.
    uris.push_back(qs::testkit::item_uri("track", i));
    f.catalogue->add_track(uris.back(), qs::testkit::track_record("Title", {}, std::nullopt, 1000));
  }
  // Every catalogue answer is delayed by kLookupLatency, which makes the list's time depend on how
  // many lookups run at once.
  f.catalogue->script_all(qs::testkit::answering_after(kLookupLatency));
  for (auto _ : state) {
    auto rows = f.run(qs::track_rows(f.context(), uris, kListLength));
    // A short or failed list is reported as an error instead of a time that would look fast only
    // because lookups were lost.
    if (!rows || rows->size() != kListLength) state.SkipWithError("the list lost rows");
    benchmark::DoNotOptimize(rows);
  }
}

// ---- Track rows to text --------------------------------------------------------

std::vector<qs::TrackRecord> sample_rows() {
  std::vector<qs::TrackRecord> rows;
  for (std::size_t i = 0; i < kRows; ++i) {
    // The number offset by 1000000 gives every URI the same width; the album's quotes make both
    // printers escape.
    rows.push_back(qs::TrackRecord{
        .uri = "spotify:track:" + std::to_string(1000000 + i),
        .title = "A song of some length " + std::to_string(i),
        .artist = "First Performer, Second Performer",
        .album = "An Album \"Quoted\"",
        .artist_uri = "spotify:artist:4Z8W4fKeB5YxbusRsdQVPb",
        .album_uri = "spotify:album:6dVIqQ8qmQ5GBnJ9shOYGE",
        .duration_ms = 215000,
    });
  }
  return rows;
}

void BM_TrackRowsText(benchmark::State& state) {
  const std::vector<qs::TrackRecord> rows = sample_rows();
  for (auto _ : state) {
    std::string text = qs::track_rows_text(rows);
    benchmark::DoNotOptimize(text);
  }
}

// The anchor: the same members in the same order, straight to text.
void BM_TrackRowsTextRapidJson(benchmark::State& state) {
  const std::vector<qs::TrackRecord> rows = sample_rows();
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const qs::TrackRecord& row : rows) {
      writer.StartObject();
      // Keys are written in alphabetical order, matching the member order of the exports' text.
      writer.Key("album");
      writer.String(row.album.data(), static_cast<rapidjson::SizeType>(row.album.size()));
      writer.Key("album_uri");
      writer.String(row.album_uri.data(), static_cast<rapidjson::SizeType>(row.album_uri.size()));
      writer.Key("artist");
      writer.String(row.artist.data(), static_cast<rapidjson::SizeType>(row.artist.size()));
      writer.Key("artist_uri");
      writer.String(row.artist_uri.data(), static_cast<rapidjson::SizeType>(row.artist_uri.size()));
      // The member is named "duration" but carries duration_ms, written as an unsigned integer.
      writer.Key("duration");
      writer.Uint(row.duration_ms);
      writer.Key("title");
      writer.String(row.title.data(), static_cast<rapidjson::SizeType>(row.title.size()));
      writer.Key("uri");
      writer.String(row.uri.data(), static_cast<rapidjson::SizeType>(row.uri.size()));
      writer.EndObject();
    }
    writer.EndArray();
    // Copied into a std::string so both printers end with the same kind of result and pay for that
    // copy.
    std::string text(buffer.GetString(), buffer.GetSize());
    benchmark::DoNotOptimize(text);
  }
}

// ---- One search answer ---------------------------------------------------------

std::string search_answer() {
  using JsonValue = nlohmann::json;
  // Each push_back onto a missing key creates that group's "items" array on first use.
  JsonValue search = JsonValue::object();
  for (std::uint64_t i = 0; i < kSearchLimit; ++i) {
    const std::string n = std::to_string(i);
    search["tracksV2"]["items"].push_back(
        {{"item",
          {{"data",
            {{"uri", "spotify:track:t" + n},
             {"name", "Track " + n},
             {"artists",
              {{"items", {{{"uri", "spotify:artist:a" + n}, {"profile", {{"name", "Artist " + n}}}}}}}},
             {"albumOfTrack", {{"uri", "spotify:album:b" + n}}},
             {"duration", {{"totalMilliseconds", 200000 + i}}}}}}}});
    search["artists"]["items"].push_back(
        {{"data", {{"uri", "spotify:artist:a" + n}, {"profile", {{"name", "Artist " + n}}}}}});
    search["albumsV2"]["items"].push_back(
        {{"data",
          {{"uri", "spotify:album:b" + n},
           {"name", "Album " + n},
           {"artists", {{"items", {{{"uri", "spotify:artist:a" + n}, {"profile", {{"name", "Artist"}}}}}}}}}}});
    search["playlists"]["items"].push_back(
        {{"data",
          {{"uri", "spotify:playlist:p" + n},
           {"name", "Playlist " + n},
           {"ownerV2", {{"data", {{"name", "Owner"}}}}}}}});
    search["audiobooks"]["items"].push_back(
        {{"data",
          {{"uri", "spotify:show:s" + n}, {"name", "Book " + n}, {"authorsV2", {{{"name", "Author"}}}}}}});
    search["podcasts"]["items"].push_back(
        {{"data", {{"uri", "spotify:show:q" + n}, {"name", "Podcast " + n}, {"publisher", {{"name", "P"}}}}}});
  }
  // Wrapped as data.searchV2 and dumped once; building the text stays outside every timed loop.
  return JsonValue{{"data", {{"searchV2", search}}}}.dump();
}

void BM_SearchAnswerRows(benchmark::State& state) {
  const std::string answer = search_answer();
  for (auto _ : state) {
    auto rows = qs::pathfinder_rows(answer, kSearchLimit);
    // A missing group or item shows as fewer than 300 rows and fails the run.
    if (!rows || rows->size() != 6 * kSearchLimit) state.SkipWithError("the answer lost rows");
    benchmark::DoNotOptimize(rows);
  }
  // Bytes per second let the row reading and both bare parses be compared over the same text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}

void BM_SearchAnswerParseRapidJson(benchmark::State& state) {
  const std::string answer = search_answer();
  for (auto _ : state) {
    rapidjson::Document document;
    // A fresh Document each iteration means its allocations are counted in the parse's time.
    document.Parse(answer.data(), answer.size());
    if (document.HasParseError()) state.SkipWithError("RapidJSON refused the answer");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}

void BM_SearchAnswerParseSimdjson(benchmark::State& state) {
  // padded_string copies the text with the trailing padding simdjson requires; the parser is
  // reused so its buffers are allocated once, outside the comparison.
  const simdjson::padded_string answer(search_answer());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element document;
    if (parser.parse(answer).get(document) != simdjson::SUCCESS) state.SkipWithError("simdjson refused the answer");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}

}  // namespace

// Real time is measured because the waits sleep rather than use CPU; CPU time would hide them.
BENCHMARK(BM_LookupFanoutBound)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LookupFanout)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackRowsText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackRowsTextRapidJson)->Unit(benchmark::kMillisecond);
// The three search-answer benchmarks share one unit so their times read side by side.
BENCHMARK(BM_SearchAnswerRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchAnswerParseRapidJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchAnswerParseSimdjson)->Unit(benchmark::kMicrosecond);
