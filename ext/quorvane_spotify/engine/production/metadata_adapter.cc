#include "engine/production/metadata_adapter.h"

#include <cstdint>
#include <span>
#include <utility>

#include "base/asio_coroutine_warnings.h"
#include "base/parse_error.h"
#include "base/proto_parse.h"
#include "metadata/album.h"
#include "metadata/artist.h"
#include "metadata/episode.h"
#include "metadata/metadata.h"
#include "metadata/playlist.h"
#include "metadata/show.h"
#include "metadata/track.h"
#include "playlist.pb.h"

namespace qs {

namespace {

TrackMetadata track_metadata(Track track) {
  TrackMetadata metadata{std::move(track.name), {},
                         NamedItem{std::move(track.album.id), std::move(track.album.name)}, track.duration};
  metadata.artists.reserve(track.artists.size());
  for (Artist& artist : track.artists) {
    metadata.artists.push_back(NamedItem{std::move(artist.id), std::move(artist.name)});
  }
  return metadata;
}

EpisodeMetadata episode_metadata(Episode episode) {
  return EpisodeMetadata{std::move(episode.name), std::move(episode.show_name), episode.duration};
}

AlbumMetadata album_metadata(Album album) {
  AlbumMetadata metadata{std::move(album.name), {}, {}};
  for (Artist& artist : album.artists) metadata.artist_names.push_back(std::move(artist.name));
  for (Disc& disc : album.discs) metadata.discs.push_back(std::move(disc.tracks));
  return metadata;
}

ShowMetadata show_metadata(Show show) {
  return ShowMetadata{std::move(show.name), std::move(show.publisher), std::move(show.episodes)};
}

// The album groups are the artist's albums; singles, compilations and
// appearances are not listed.
ArtistMetadata artist_metadata(Artist artist) {
  ArtistMetadata metadata{std::move(artist.name), {}, {}, {}, {}};
  for (TopTracks& entry : artist.top_tracks) {
    metadata.top_tracks.push_back(TopTracksEntry{std::move(entry.country), std::move(entry.tracks)});
  }
  for (AlbumGroup& group : artist.albums) metadata.album_groups.push_back(std::move(group.albums));
  for (Artist& related : artist.related) {
    metadata.related.push_back(NamedItem{std::move(related.id), std::move(related.name)});
  }
  for (Biography& biography : artist.biographies) metadata.biographies.push_back(std::move(biography.text));
  return metadata;
}

PlaylistMetadata playlist_metadata(Playlist playlist) {
  PlaylistMetadata metadata{std::move(playlist.attributes.name), {}};
  const std::span<const Item> items = playlist.tracks();
  metadata.items.reserve(items.size());
  for (const Item& item : items) metadata.items.push_back(item.uri);
  return metadata;
}

// Awaitables are made in statements of their own, never inside a co_await
// expression: g++ 12 may destroy such an expression's temporaries twice.
template <MetadataRecord Record, typename Converted>
asio::awaitable<Result<Converted>> fetch(std::shared_ptr<ServiceSession> session, SpotifyUri uri,
                                         Converted (*convert)(Record)) {
  const std::shared_ptr<PlaybackSession> playback = session->playback();
  auto request = Metadata::get<Record>(playback->metadata(), std::move(uri));
  QS_CO_TRY_ASSIGN(Record record, co_await std::move(request));
  co_return convert(std::move(record));
}

class MetadataServiceAdapter final : public MetadataService {
 public:
  asio::awaitable<Result<TrackMetadata>> track(std::shared_ptr<ServiceSession> session, SpotifyUri uri) override {
    return fetch(std::move(session), std::move(uri), &track_metadata);
  }
  asio::awaitable<Result<EpisodeMetadata>> episode(std::shared_ptr<ServiceSession> session,
                                                   SpotifyUri uri) override {
    return fetch(std::move(session), std::move(uri), &episode_metadata);
  }
  asio::awaitable<Result<AlbumMetadata>> album(std::shared_ptr<ServiceSession> session, SpotifyUri uri) override {
    return fetch(std::move(session), std::move(uri), &album_metadata);
  }
  asio::awaitable<Result<ShowMetadata>> show(std::shared_ptr<ServiceSession> session, SpotifyUri uri) override {
    return fetch(std::move(session), std::move(uri), &show_metadata);
  }
  asio::awaitable<Result<ArtistMetadata>> artist(std::shared_ptr<ServiceSession> session,
                                                 SpotifyUri uri) override {
    return fetch(std::move(session), std::move(uri), &artist_metadata);
  }
  asio::awaitable<Result<PlaylistMetadata>> playlist(std::shared_ptr<ServiceSession> session,
                                                     SpotifyUri uri) override {
    return fetch(std::move(session), std::move(uri), &playlist_metadata);
  }

  Result<std::vector<std::optional<std::string>>> list_item_uris(std::string_view body) override {
    meta::SelectedListContent list;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    if (auto failure = parse_proto(list, bytes)) {
      return fail(protobuf_error(failure->text));
    }
    std::vector<std::optional<std::string>> uris;
    uris.reserve(static_cast<std::size_t>(list.contents().items_size()));
    for (const meta::Item& item : list.contents().items()) {
      uris.push_back(item.has_uri() ? std::optional(item.uri()) : std::nullopt);
    }
    return uris;
  }
};

}  // namespace

std::shared_ptr<MetadataService> metadata_service_over_layers() {
  return std::make_shared<MetadataServiceAdapter>();
}

}  // namespace qs
