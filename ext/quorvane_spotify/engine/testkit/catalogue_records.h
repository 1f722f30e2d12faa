// The metadata layer's records for the engine's tests, made as the service's
// messages would make them: what the engine lists is filled in, the rest is
// left empty. The messages themselves serve the fake service of the e2e world.
//
//   catalogue->add_track(item_uri("track", 1), track_record("Song", {{item_id("artist", 1), "Band"}}));
//   catalogue->add_album(item_uri("album", 1), album_record("Record", {"Band"}, {{item_id("track", 1)}}));
//
// A record's own id is a placeholder of its kind unless given: the engine
// reads records by the URI it asked for. A track without an album given
// belongs to a nameless placeholder album, as every track the service sends
// has an album.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metadata.pb.h"
#include "metadata/album.h"
#include "metadata/artist.h"
#include "metadata/episode.h"
#include "metadata/playlist.h"
#include "metadata/show.h"
#include "metadata/sub_records.h"
#include "metadata/track.h"
#include "playlist.pb.h"
#include "session/ids/spotify_uri.h"

namespace qs::testkit {

// An item named by its id and its name: a track's artists and album, an
// artist's related artists.
struct Named {
  SpotifyUri id;
  std::string name;
};

// The album groups are the artist's albums.
struct ArtistSketch {
  std::string name;
  std::vector<TopTracks> top_tracks;
  std::vector<std::vector<SpotifyUri>> album_groups;
  std::vector<Named> related;
  std::vector<std::string> biographies;
};

meta::Track track_message(const SpotifyUri& id, const std::string& name, const std::vector<Named>& artists,
                          const std::optional<Named>& album, std::int32_t duration_ms);
// The album's artists by name only: each gets the placeholder artist id.
meta::Album album_message(const SpotifyUri& id, const std::string& name, const std::vector<std::string>& artist_names,
                          const std::vector<std::vector<SpotifyUri>>& discs);
meta::Artist artist_message(const SpotifyUri& id, const ArtistSketch& artist);
meta::Show show_message(const SpotifyUri& id, const std::string& name, const std::string& publisher,
                        const std::vector<SpotifyUri>& episodes);
meta::Episode episode_message(const SpotifyUri& id, const std::string& name, const std::string& show_name,
                              std::int32_t duration_ms);
meta::SelectedListContent playlist_message(const std::string& name, const std::vector<SpotifyUri>& items);

Track track_record(const std::string& name, const std::vector<Named>& artists = {},
                   const std::optional<Named>& album = std::nullopt, std::int32_t duration_ms = 0);
Album album_record(const std::string& name, const std::vector<std::string>& artist_names = {},
                   const std::vector<std::vector<SpotifyUri>>& discs = {});
Artist artist_record(const ArtistSketch& artist);
Show show_record(const std::string& name, const std::string& publisher, const std::vector<SpotifyUri>& episodes);
Episode episode_record(const std::string& name, const std::string& show_name, std::int32_t duration_ms);
Playlist playlist_record(const std::string& name, const std::vector<SpotifyUri>& items = {});

}  // namespace qs::testkit
