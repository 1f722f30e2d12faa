// The JSON texts that cross the C interface. The engine fills these records and
// hands them to the writers; it never writes JSON itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qs {

struct TrackRecord {
  std::string uri, title, artist, album;
  std::string artist_uri, album_uri;
  uint32_t duration_ms = 0;
};

struct SearchRowRecord {
  std::string kind, uri, name, sub;
  std::string artist_uri, album_uri;
  uint32_t duration_ms = 0;
};

struct NamedRecord {
  std::string uri, name;
};

struct CollectionRecord {
  std::string uri, name, artist;
  std::vector<TrackRecord> tracks;
};

struct ArtistRecord {
  std::string uri, name, biography;
  std::vector<TrackRecord> top;
  std::vector<NamedRecord> albums, related;
};

// The engine's current item.
struct NowPlayingRecord {
  std::string uri, title, artist, album, state;
  uint32_t duration_ms = 0;
  uint32_t position_ms = 0;
};

// Objects print their members in ascending byte order of their names: the
// value's object type is a map ordered that way, whatever the insertion order.
using JsonValue = nlohmann::json;

JsonValue track_rows_value(const std::vector<TrackRecord>& rows);
JsonValue search_rows_value(const std::vector<SearchRowRecord>& rows);
JsonValue named_rows_value(const std::vector<NamedRecord>& rows);
JsonValue collection_value(const std::optional<CollectionRecord>& collection);  // null when none
JsonValue artist_value(const std::optional<ArtistRecord>& artist);              // null when none
JsonValue now_playing_value(const NowPlayingRecord& now);

// Compact text: no spaces or line breaks; only '"', '\\' and U+0000..U+001F
// escaped (\b \t \n \f \r, else \u00xx in lowercase hex). Service strings may
// hold invalid UTF-8: such bytes print as U+FFFD instead of failing.
std::string json_text(const JsonValue& value);

}  // namespace qs
