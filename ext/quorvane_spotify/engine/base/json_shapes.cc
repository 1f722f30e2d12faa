#include "engine/base/json_shapes.h"

#include "engine/base/json_writer.h"

namespace qs {

namespace {

// Bytes of text per row, so that a long list grows its string a few times only.
constexpr std::size_t kTrackRowBytes = 256;
constexpr std::size_t kSearchRowBytes = 256;
constexpr std::size_t kNamedRowBytes = 96;

void write_track(JsonWriter& writer, const TrackRecord& track) {
  writer.begin_object();
  writer.key("album");
  writer.string(track.album);
  writer.key("album_uri");
  writer.string(track.album_uri);
  writer.key("artist");
  writer.string(track.artist);
  writer.key("artist_uri");
  writer.string(track.artist_uri);
  writer.key("duration");
  writer.number(track.duration_ms);
  writer.key("title");
  writer.string(track.title);
  writer.key("uri");
  writer.string(track.uri);
  writer.end_object();
}

void write_search_row(JsonWriter& writer, const SearchRowRecord& row) {
  writer.begin_object();
  writer.key("album_uri");
  writer.string(row.album_uri);
  writer.key("artist_uri");
  writer.string(row.artist_uri);
  writer.key("duration");
  writer.number(row.duration_ms);
  writer.key("kind");
  writer.string(row.kind);
  writer.key("name");
  writer.string(row.name);
  writer.key("sub");
  writer.string(row.sub);
  writer.key("uri");
  writer.string(row.uri);
  writer.end_object();
}

void write_named(JsonWriter& writer, const NamedRecord& named) {
  writer.begin_object();
  writer.key("name");
  writer.string(named.name);
  writer.key("uri");
  writer.string(named.uri);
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
  if (!collection) return "null";
  std::string text;
  text.reserve(128 + collection->tracks.size() * kTrackRowBytes);
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("artist");
  writer.string(collection->artist);
  writer.key("name");
  writer.string(collection->name);
  writer.key("tracks");
  write_array(writer, collection->tracks, write_track);
  writer.key("uri");
  writer.string(collection->uri);
  writer.end_object();
  return text;
}

std::string artist_text(const std::optional<ArtistRecord>& artist) {
  if (!artist) return "null";
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("albums");
  write_array(writer, artist->albums, write_named);
  writer.key("biography");
  writer.string(artist->biography);
  writer.key("name");
  writer.string(artist->name);
  writer.key("related");
  write_array(writer, artist->related, write_named);
  writer.key("top");
  write_array(writer, artist->top, write_track);
  writer.key("uri");
  writer.string(artist->uri);
  writer.end_object();
  return text;
}

std::string now_playing_text(const NowPlayingRecord& now) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("album");
  writer.string(now.album);
  writer.key("artist");
  writer.string(now.artist);
  writer.key("duration");
  writer.number(now.duration_ms);
  writer.key("position");
  writer.number(now.position_ms);
  writer.key("state");
  writer.string(now.state);
  writer.key("title");
  writer.string(now.title);
  writer.key("uri");
  writer.string(now.uri);
  writer.end_object();
  return text;
}

std::string json_text(const JsonValue& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qs
