/*
 * Implements MetadataService over the metadata layer. Every record method forwards to one fetch
 * template, which takes the session's playback object and awaits Metadata::get for that record
 * type. list_item_uris decodes a SelectedListContent protobuf body and returns each item's URI in
 * list order. The adapter keeps no state between calls.
 */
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

// Awaitables are made in statements of their own (base/co_await_operands.h).
template <MetadataRecord Record>
asio::awaitable<Result<Record>> fetch(std::shared_ptr<ServiceSession> session, SpotifyUri uri) {
  // The session arrives by value, so the shared pointer stays in the coroutine frame until the
  // request completes.
  const std::shared_ptr<PlaybackSession> playback = session->playback();
  auto request = Metadata::get<Record>(playback->metadata(), std::move(uri));
  co_return co_await std::move(request);
}

// Each override returns fetch's awaitable without awaiting it, moving the session and URI into
// that coroutine.
class MetadataServiceAdapter final : public MetadataService {
 public:
  asio::awaitable<Result<Track>> track(std::shared_ptr<ServiceSession> session, SpotifyUri uri) override {
    return fetch<Track>(std::move(session), std::move(uri));
  }
  asio::awaitable<Result<Episode>> episode(std::shared_ptr<ServiceSession> session, SpotifyUri uri) override {
    return fetch<Episode>(std::move(session), std::move(uri));
  }
  asio::awaitable<Result<Album>> album(std::shared_ptr<ServiceSession> session, SpotifyUri uri) override {
    return fetch<Album>(std::move(session), std::move(uri));
  }
  asio::awaitable<Result<Show>> show(std::shared_ptr<ServiceSession> session, SpotifyUri uri) override {
    return fetch<Show>(std::move(session), std::move(uri));
  }
  asio::awaitable<Result<Artist>> artist(std::shared_ptr<ServiceSession> session, SpotifyUri uri) override {
    return fetch<Artist>(std::move(session), std::move(uri));
  }
  asio::awaitable<Result<Playlist>> playlist(std::shared_ptr<ServiceSession> session, SpotifyUri uri) override {
    return fetch<Playlist>(std::move(session), std::move(uri));
  }

  Result<std::vector<std::optional<std::string>>> list_item_uris(std::string_view body) override {
    meta::SelectedListContent list;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    // On a parse failure the parser's text becomes a protobuf_error, and no partial list is
    // returned.
    if (auto failure = parse_proto(list, bytes)) {
      return fail(protobuf_error(failure->text));
    }
    std::vector<std::optional<std::string>> uris;
    // items_size() is an int; it is cast before the reserve.
    uris.reserve(static_cast<std::size_t>(list.contents().items_size()));
    for (const meta::Item& item : list.contents().items()) {
      // Positions are kept: three items where the second has no uri give {first, nullopt, third}.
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
