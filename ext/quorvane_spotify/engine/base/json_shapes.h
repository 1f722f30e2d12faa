// The JSON texts that cross the C interface. The engine fills these records and
// hands them to the writers; it never writes JSON itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The answers' texts. Objects print their members in ascending byte order of
// their names; strings are escaped as JsonWriter escapes them.
std::string track_rows_text(const std::vector<TrackRecord>& rows);
std::string search_rows_text(const std::vector<SearchRowRecord>& rows);
std::string named_rows_text(const std::vector<NamedRecord>& rows);
std::string collection_text(const std::optional<CollectionRecord>& collection);  // null when none
std::string artist_text(const std::optional<ArtistRecord>& artist);              // null when none
std::string now_playing_text(const NowPlayingRecord& now);

}  // namespace qs
