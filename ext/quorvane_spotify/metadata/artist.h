// An artist of the catalogue: name, top tracks, album groups, biographies
// and related artists, who are full artist records themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "metadata.pb.h"
#include "metadata/metadata.h"
#include "metadata/restriction.h"
#include "metadata/sub_records.h"
#include "session/ids/spotify_uri.h"

namespace qs {

struct Artist {
  using Message = meta::Artist;
  static constexpr RecordRequest kRequest = kArtistRequest;

  SpotifyUri id;
  std::string name;
  std::int32_t popularity = 0;
  std::vector<TopTracks> top_tracks;
  std::vector<AlbumGroup> albums;
  std::vector<AlbumGroup> singles;
  std::vector<AlbumGroup> compilations;
  std::vector<AlbumGroup> appears_on_albums;
  std::vector<ExternalId> external_ids;
  std::vector<Image> portraits;
  std::vector<Biography> biographies;
  std::vector<ActivityPeriod> activity_periods;
  std::vector<Restriction> restrictions;
  std::vector<Artist> related;
  bool is_portrait_album_cover = false;
  std::vector<Image> portrait_group;
  std::vector<SalePeriod> sale_periods;
  std::vector<Availability> availability;

  // Fails on the first invalid gid (its own, a top track's, a group's album's
  // or a related artist's), activity period or date, in field order. Related
  // artists are converted completely; their depth is bounded by the decoder's
  // nesting limit. The URI is not read.
  static Result<Artist> parse(const Message& message, const SpotifyUri& uri);
  bool operator==(const Artist&) const = default;
};
static_assert(MetadataRecord<Artist>);

}  // namespace qs
