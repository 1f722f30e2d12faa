/*
 * Renders the engine's records as the JSON texts of the C interface through JsonWriter. Each shape
 * has a row writer, write_array wraps rows in an array, and array_text reserves the string before
 * writing. Members come out in ascending byte order of their names, and only the order of the
 * member calls keeps that order. A missing collection or artist prints as the bare text null.
 */
#include "engine/base/json_shapes.h"

#include "engine/base/json_writer.h"

namespace qs {

namespace {

// Bytes of text per row, so that a long list grows its string a few times only.
constexpr std::size_t kTrackRowBytes = 256;
constexpr std::size_t kSearchRowBytes = 256;
// Named rows carry only two short members, hence the smaller guess.
constexpr std::size_t kNamedRowBytes = 96;

// The calls follow the byte order of the names: album comes before album_uri because a shorter
// prefix sorts first. A new member must go in at its sorted place.
void write_track(JsonWriter& writer, const TrackRecord& track) {
  writer.begin_object();
  writer.member("album", track.album);
  writer.member("album_uri", track.album_uri);
  writer.member("artist", track.artist);
  writer.member("artist_uri", track.artist_uri);
  writer.member("duration", track.duration_ms);
  writer.member("title", track.title);
  writer.member("uri", track.uri);
  writer.end_object();
}

void write_search_row(JsonWriter& writer, const SearchRowRecord& row) {
  writer.begin_object();
  writer.member("album_uri", row.album_uri);
  writer.member("artist_uri", row.artist_uri);
  writer.member("duration", row.duration_ms);
  writer.member("kind", row.kind);
  writer.member("name", row.name);
  writer.member("sub", row.sub);
  writer.member("uri", row.uri);
  writer.end_object();
}

void write_named(JsonWriter& writer, const NamedRecord& named) {
  writer.begin_object();
  writer.member("name", named.name);
  writer.member("uri", named.uri);
  writer.end_object();
}

template <typename Record, typename Write>
void write_array(JsonWriter& writer, const std::vector<Record>& records, Write write) {
  writer.begin_array();
  for (const Record& record : records) write(writer, record);
  writer.end_array();
}

template <typename Record, typename Write>
std::string array_text(const std::vector<Record>& records, std::size_t row_bytes, Write write) {
  std::string text;
  // Reserves two bytes for the brackets plus a guess per row. For example, 10 tracks reserve 2 +
  // 10 × 256 = 2562 bytes, so the string regrows only for long rows.
  text.reserve(2 + records.size() * row_bytes);
  JsonWriter writer(text);
  write_array(writer, records, write);
  return text;
}

}  // namespace

std::string track_rows_text(const std::vector<TrackRecord>& rows) {
  return array_text(rows, kTrackRowBytes, write_track);
}

std::string search_rows_text(const std::vector<SearchRowRecord>& rows) {
  return array_text(rows, kSearchRowBytes, write_search_row);
}

std::string named_rows_text(const std::vector<NamedRecord>& rows) {
  return array_text(rows, kNamedRowBytes, write_named);
}

std::string collection_text(const std::optional<CollectionRecord>& collection) {
  // A missing collection prints as the JSON literal null, which differs from an object with an
  // empty tracks array.
  if (!collection) return "null";
  std::string text;
  text.reserve(128 + collection->tracks.size() * kTrackRowBytes);
  JsonWriter writer(text);
  writer.begin_object();
  writer.member("artist", collection->artist);
  writer.member("name", collection->name);
  // key leaves the writer with no value pending, so the array's begin_array adds no comma after
  // the colon.
  writer.key("tracks");
  write_array(writer, collection->tracks, write_track);
  writer.member("uri", collection->uri);
  writer.end_object();
  return text;
}

std::string artist_text(const std::optional<ArtistRecord>& artist) {
  if (!artist) return "null";
  std::string text;
  // Unlike collection_text, nothing is reserved here, so the text grows as it is written.
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("albums");
  write_array(writer, artist->albums, write_named);
  writer.member("biography", artist->biography);
  writer.member("name", artist->name);
  writer.key("related");
  write_array(writer, artist->related, write_named);
  writer.key("top");
  write_array(writer, artist->top, write_track);
  writer.member("uri", artist->uri);
  writer.end_object();
  return text;
}

std::string now_playing_text(const NowPlayingRecord& now) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.member("album", now.album);
  writer.member("artist", now.artist);
  writer.member("duration", now.duration_ms);
  writer.member("position", now.position_ms);
  writer.member("state", now.state);
  writer.member("title", now.title);
  writer.member("uri", now.uri);
  writer.end_object();
  return text;
}

}  // namespace qs
