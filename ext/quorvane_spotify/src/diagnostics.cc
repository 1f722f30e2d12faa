/*
 * Builds diagnostic fixtures that need no service. One is a PCM feed filled up front with
 * predictable samples. The other is one JSON object in which every record shape, rendered from
 * fixed records, sits under its own key, with the keys in sorted order.
 */
#include "src/diagnostics.h"

#include <limits>
#include <string>
#include <vector>

#include "engine/base/json_writer.h"

namespace qs {

std::shared_ptr<PcmFeed> make_test_stream(int32_t frames, bool done) {
  // The size check comes before any allocation. A frame count of zero or less still yields a
  // valid, empty feed.
  if (frames > kTestStreamMaxFrames) return nullptr;
  auto feed = PcmFeed::create();
  feed->set_format(2, 44100);
  // The largest int64 value stands for the absence of a fill limit.
  feed->fill_limit.store(static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  if (frames >= 1) {
    // There are two interleaved channels per frame, and frames is at most 2^22 here, so the
    // doubled count fits. For frames = 4 the count is 8 and the samples run 0, 0.001, … 0.007.
    const uint32_t count = static_cast<uint32_t>(frames) * 2u;
    std::vector<float> samples(count);
    for (uint32_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i) / 1000.0f;
    feed->push(samples);
  }
  feed->set_state("ok");
  if (done) feed->ended.store(true);
  return feed;
}

std::string shape_samples() {
  const std::string song = "Testlied";
  const std::string artist = "Testband";
  const std::string album = "Testalbum";
  const std::string other_artist = "Nachbarband";
  // The biography holds markup, quotes and a non-ASCII UTF-8 letter, so the shapes' escaping is
  // exercised.
  const std::string biography = "<a href=\"x\">Testband</a> aus K\xC3\xB6ln";

  const TrackRecord track{"spotify:track:x", song, artist, album,
                          "spotify:artist:a", "spotify:album:b", 219606};
  const SearchRowRecord search_row{"track", "spotify:track:x", song, artist,
                                   "spotify:artist:a", "spotify:album:b", 219606};
  const NamedRecord playlist{"spotify:playlist:p", "Lieblinge"};
  const CollectionRecord album_collection{"spotify:album:b", album, artist, {track}};
  const ArtistRecord artist_page{"spotify:artist:a", artist, biography, {track},
                                 {{"spotify:album:b", album}},
                                 {{"spotify:artist:c", other_artist}}};
  const NowPlayingRecord now{"spotify:track:x", song, artist, album, "playing", 219606, 1000};

  std::string samples;
  JsonWriter writer(samples);
  writer.begin_object();
  writer.key("album");
  writer.value_text(collection_text(album_collection));
  writer.key("artist");
  writer.value_text(artist_text(artist_page));
  writer.key("none");
  // nullopt shows how the shape answers a missing collection.
  writer.value_text(collection_text(std::nullopt));
  writer.key("now");
  writer.value_text(now_playing_text(now));
  writer.key("playlists");
  writer.value_text(named_rows_text({playlist}));
  writer.key("rows");
  writer.value_text(search_rows_text({search_row}));
  writer.key("tracks");
  writer.value_text(track_rows_text({track}));
  writer.end_object();
  return samples;
}

}  // namespace qs
