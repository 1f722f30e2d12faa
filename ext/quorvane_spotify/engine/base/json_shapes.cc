#include "engine/base/json_shapes.h"

namespace qs {

namespace {

JsonValue track_object(const TrackRecord& track) {
  return JsonValue{
      {"album", track.album},   {"album_uri", track.album_uri}, {"artist", track.artist},
      {"artist_uri", track.artist_uri}, {"duration", track.duration_ms}, {"title", track.title},
      {"uri", track.uri},
  };
}

JsonValue search_row_object(const SearchRowRecord& row) {
  return JsonValue{
      {"album_uri", row.album_uri}, {"artist_uri", row.artist_uri}, {"duration", row.duration_ms},
      {"kind", row.kind},           {"name", row.name},             {"sub", row.sub},
      {"uri", row.uri},
  };
}

JsonValue named_object(const NamedRecord& named) {
  return JsonValue{{"name", named.name}, {"uri", named.uri}};
}

template <typename Record, typename Writer>
JsonValue array_of(const std::vector<Record>& records, Writer write) {
  JsonValue array = JsonValue::array();
  for (const Record& record : records) array.push_back(write(record));
  return array;
}

}  // namespace

JsonValue track_rows_value(const std::vector<TrackRecord>& rows) {
  return array_of(rows, track_object);
}

JsonValue search_rows_value(const std::vector<SearchRowRecord>& rows) {
  return array_of(rows, search_row_object);
}

JsonValue named_rows_value(const std::vector<NamedRecord>& rows) {
  return array_of(rows, named_object);
}

JsonValue collection_value(const std::optional<CollectionRecord>& collection) {
  if (!collection) return nullptr;
  return JsonValue{
      {"artist", collection->artist},
      {"name", collection->name},
      {"tracks", track_rows_value(collection->tracks)},
      {"uri", collection->uri},
  };
}

JsonValue artist_value(const std::optional<ArtistRecord>& artist) {
  if (!artist) return nullptr;
  return JsonValue{
      {"albums", named_rows_value(artist->albums)},
      {"biography", artist->biography},
      {"name", artist->name},
      {"related", named_rows_value(artist->related)},
      {"top", track_rows_value(artist->top)},
      {"uri", artist->uri},
  };
}

JsonValue now_playing_value(const NowPlayingRecord& now) {
  return JsonValue{
      {"album", now.album},      {"artist", now.artist},       {"duration", now.duration_ms},
      {"position", now.position_ms}, {"state", now.state},     {"title", now.title},
      {"uri", now.uri},
  };
}

std::string json_text(const JsonValue& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qs
