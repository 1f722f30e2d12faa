// An album of the catalogue: its artists (full artist records), date, discs
// with their track URIs, and related albums by URI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "metadata.pb.h"
#include "metadata/artist.h"
#include "metadata/metadata.h"
#include "metadata/restriction.h"
#include "metadata/sub_records.h"
#include "session/ids/date.h"
#include "session/ids/spotify_uri.h"

namespace qs {

// Wire and record values are the same; any other wire value reads kAlbum.
enum class AlbumType : std::uint8_t {
  kAlbum = 1,
  kSingle = 2,
  kCompilation = 3,
  kEp = 4,
  kAudiobook = 5,
  kPodcast = 6,
};

struct Disc {
  std::int32_t number = 0;
  std::string name;
  std::vector<SpotifyUri> tracks;  // from each track's gid alone

  // Fails on the first invalid track gid.
  static Result<Disc> parse(const meta::Disc& message);
  bool operator==(const Disc&) const = default;
};

struct Album {
  using Message = meta::Album;
  static constexpr RecordRequest kRequest = kAlbumRequest;

  SpotifyUri id;
  std::string name;
  std::vector<Artist> artists;
  AlbumType album_type = AlbumType::kAlbum;
  std::string label;
  Date date;  // an absent date is 0000-01-01 00:00 UTC
  std::int32_t popularity = 0;
  std::vector<Image> covers;  // the cover group's images, as is cover_group
  std::vector<ExternalId> external_ids;
  std::vector<Disc> discs;
  std::vector<std::string> reviews;
  std::vector<Copyright> copyrights;
  std::vector<Restriction> restrictions;
  std::vector<SpotifyUri> related;  // from each related album's gid alone
  std::vector<SalePeriod> sale_periods;
  std::vector<Image> cover_group;
  std::string original_title;
  std::string version_title;
  std::string type_str;
  std::vector<Availability> availability;

  // A type beyond 32 bits fails first, with FailedPrecondition as the wire
  // decoder would. Then, in field order: an invalid gid, artist, date, disc,
  // related album, sale period or availability window. The URI is not read.
  static Result<Album> parse(const Message& message, const SpotifyUri& uri);
  bool operator==(const Album&) const = default;
};
static_assert(MetadataRecord<Album>);

}  // namespace qs
