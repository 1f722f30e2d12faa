// Whole records: a 10,000-item playlist (~770 kB) and a rich track (two
// discs of 20 tracks, three album artists with 20 related artists each, 30
// files). Each conversion is measured beside libprotobuf's decode of the
// same bytes, its anchor: decode and parse should cost about twice the decode.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>

#include "metadata.pb.h"
#include "metadata/playlist.h"
#include "metadata/track.h"
#include "playlist.pb.h"
#include "session/ids/spotify_id.h"

namespace {

// Writes `n` big-endian into the last 8 bytes and leaves the first 8 zero. For example, `gid(258)`
// sets byte 14 to 0x01 and byte 15 to 0x02.
std::string gid(std::uint64_t n) {
  std::string bytes(16, '\0');
  for (int i = 15; i >= 8; --i, n >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xff);
  return bytes;
}

std::string playlist_bytes() {
  qs::meta::SelectedListContent playlist;
  playlist.set_length(10'000);
  playlist.set_timestamp(1'700'000'000'000);
  // Counts from 1 so every item's id, timestamp and item_id differ. A record of 10,000 such items
  // comes to about 770 kB.
  for (std::uint64_t i = 1; i <= 10'000; ++i) {
    qs::meta::Item* item = playlist.mutable_contents()->add_items();
    // The second half, `i * 7919`, changes with each item, so all 10,000 uris are distinct.
    item->set_uri("spotify:track:" + qs::SpotifyId(i, i * 7919).to_base62());
    item->mutable_attributes()->set_added_by("listener42");
    item->mutable_attributes()->set_timestamp(1'700'000'000'000 + static_cast<std::int64_t>(i));
    item->mutable_attributes()->set_item_id(gid(i));
  }
  return playlist.SerializeAsString();
}

// The gid ranges never overlap: 1 is the track, 2 the album, 100–139 the disc tracks, 200–202 the
// artists and 300–359 the related artists.
std::string track_bytes() {
  qs::meta::Track track;
  track.set_gid(gid(1));
  track.set_name("A track");
  qs::meta::Album* album = track.mutable_album();
  album->set_gid(gid(2));
  album->set_name("An album");
  for (std::uint64_t disc = 0; disc < 2; ++disc) {
    qs::meta::Disc* message = album->add_disc();
    message->set_number(static_cast<std::int32_t>(disc + 1));
    // `100 + disc * 20 + n` gives 100–119 for the first disc and 120–139 for the second.
    for (std::uint64_t n = 0; n < 20; ++n) message->add_track()->set_gid(gid(100 + disc * 20 + n));
  }
  for (std::uint64_t artist = 0; artist < 3; ++artist) {
    qs::meta::Artist* message = album->add_artist();
    message->set_gid(gid(200 + artist));
    message->set_name("An artist");
    for (std::uint64_t n = 0; n < 20; ++n) {
      qs::meta::Artist* related = message->add_related();
      // `300 + artist * 20 + n` runs from 300 up to 300 + 2·20 + 19 = 359.
      related->set_gid(gid(300 + artist * 20 + n));
      related->set_name("A related artist");
    }
  }
  for (std::int32_t n = 0; n < 30; ++n) {
    qs::meta::AudioFile* file = track.add_file();
    // Each file id is 20 bytes all equal to `n`, and the format cycles through the values 0–9 via
    // `n % 10`.
    file->set_file_id(std::string(20, static_cast<char>(n)));
    file->set_format(n % 10);
  }
  return track.SerializeAsString();
}

template <typename Message>
void decode_only(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    Message message;
    benchmark::DoNotOptimize(message.ParseFromString(bytes));
  }
  // Both helpers report iterations × encoded size, so the decode-only and decode-and-parse
  // throughputs compare directly on the same bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

template <typename Record>
void decode_and_parse(benchmark::State& state, const std::string& bytes, const qs::SpotifyUri& uri) {
  for (auto _ : state) {
    typename Record::Message message;
    if (!message.ParseFromString(bytes)) state.SkipWithError("decode failed");
    auto record = Record::parse(std::move(message), uri);
    if (!record) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_PlaylistDecodeOnly(benchmark::State& state) {
  decode_only<qs::meta::SelectedListContent>(state, playlist_bytes());
}
// Milliseconds suit the roughly 770 kB playlist, while the track benchmarks below use
// microseconds.
BENCHMARK(BM_PlaylistDecodeOnly)->Unit(benchmark::kMillisecond);

void BM_PlaylistDecodeAndParse(benchmark::State& state) {
  decode_and_parse<qs::Playlist>(state, playlist_bytes(),
                                 qs::SpotifyUri::with_id(qs::SpotifyUriKind::kPlaylist, qs::SpotifyId(0, 5)));
}
BENCHMARK(BM_PlaylistDecodeAndParse)->Unit(benchmark::kMillisecond);

void BM_TrackDecodeOnly(benchmark::State& state) { decode_only<qs::meta::Track>(state, track_bytes()); }
BENCHMARK(BM_TrackDecodeOnly)->Unit(benchmark::kMicrosecond);

void BM_TrackDecodeAndParse(benchmark::State& state) {
  // The uri is built from `gid(1)`, the same gid `track_bytes` gives the track.
  decode_and_parse<qs::Track>(state, track_bytes(), *qs::SpotifyUri::from_gid(qs::SpotifyUriKind::kTrack, gid(1)));
}
BENCHMARK(BM_TrackDecodeAndParse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
