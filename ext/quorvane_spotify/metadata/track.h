// A track of the catalogue: what the engine lists and the player plays. It
// embeds its album and its artists as full records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "metadata.pb.h"
#include "metadata/album.h"
#include "metadata/artist.h"
#include "metadata/audio_file.h"
#include "metadata/metadata.h"
#include "metadata/restriction.h"
#include "metadata/sub_records.h"
#include "session/ids/date.h"
#include "session/ids/spotify_uri.h"

namespace qs {

struct Track {
  using Message = meta::Track;
  static constexpr RecordRequest kRequest = kTrackRequest;

  SpotifyUri id;
  std::string name;
  Album album;  // an absent album is converted from the empty message, so it fails
  std::vector<Artist> artists;
  std::int32_t number = 0;
  std::int32_t disc_number = 0;
  std::int32_t duration = 0;  // milliseconds
  std::int32_t popularity = 0;
  bool is_explicit = false;
  std::vector<ExternalId> external_ids;
  std::vector<Restriction> restrictions;
  AudioFiles files;
  std::vector<SpotifyUri> alternatives;  // from each alternative's gid alone
  std::vector<SalePeriod> sale_periods;
  AudioFiles previews;
  std::vector<std::string> tags;
  Date earliest_live_timestamp;  // from milliseconds since the epoch; absent is the epoch
  bool has_lyrics = false;
  std::vector<Availability> availability;
  std::array<std::uint8_t, 16> licensor{};  // all zero unless exactly 16 bytes were sent
  std::vector<std::string> language_of_performance;
  std::vector<ContentRating> content_ratings;
  std::string original_title;
  std::string version_title;
  std::vector<ArtistWithRole> artists_with_role;

  // Fails, in field order, on an invalid gid, album, artist, alternative
  // gid, sale period, earliest live timestamp (OutOfRange "timestamp was not
  // in range"), availability window or artist with role. The URI is not read.
  static Result<Track> parse(const Message& message, const SpotifyUri& uri);
  bool operator==(const Track&) const = default;
};
static_assert(MetadataRecord<Track>);

}  // namespace qs
