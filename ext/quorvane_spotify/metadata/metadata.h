// Fetching one catalogue record: `Metadata::get<Track>(api, uri)` checks the
// URI's kind, asks the service for the record's message, decodes it, writes
// the trace line "Received metadata: <message>" (target "brackmoor_metadata")
// and converts the message into the record.
//
// A record kind supplies its message type, how it is asked for, and its
// conversion:
//
//   struct Track {
//     using Message = meta::Track;
//     static constexpr RecordRequest kRequest = kTrackRequest;
//     static Result<Track> parse(const Message& message, const SpotifyUri& uri);
//     ...
//   };
//
// The message is handed to `parse` as an rvalue, so a kind may take it as
// `Message&&` and move its texts out (the playlist does).
//
// Errors: InvalidArgument with the kind's text ("track_uri", ...) for a URI
// of another kind, before anything is sent; the seam's Error unchanged;
// FailedPrecondition for a payload that is not the kind's message; the
// conversion's Error unchanged. Nothing is logged on failure.
//
// Threading: no state of its own; runs on the awaiting coroutine's executor,
// and several may run at once over one MetadataApi. Records have no default
// value, which asio's co_spawn with a value completion needs: spawn a
// coroutine that awaits `get` and keeps the result itself.
#pragma once

#include <asio/awaitable.hpp>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <google/protobuf/message.h>

#include "base/asio_coroutine_warnings.h"
#include "base/error.h"
#include "extended_metadata.pb.h"
#include "metadata/metadata_api.h"
#include "session/ids/spotify_uri.h"

namespace qs {

// How a record kind is asked for: the URI kind it needs, the extension kind
// of its query (none: the playlist request) and the wrong-kind error's text.
struct RecordRequest {
  SpotifyUriKind uri_kind;
  std::optional<meta::ExtensionKind> extension_kind;
  std::string_view wrong_uri_text;
};

inline constexpr RecordRequest kTrackRequest{SpotifyUriKind::kTrack, meta::EXTENSION_KIND_TRACK, "track_uri"};
inline constexpr RecordRequest kAlbumRequest{SpotifyUriKind::kAlbum, meta::EXTENSION_KIND_ALBUM, "album_uri"};
inline constexpr RecordRequest kArtistRequest{SpotifyUriKind::kArtist, meta::EXTENSION_KIND_ARTIST, "artist_uri"};
inline constexpr RecordRequest kShowRequest{SpotifyUriKind::kShow, meta::EXTENSION_KIND_SHOW, "show_uri"};
inline constexpr RecordRequest kEpisodeRequest{SpotifyUriKind::kEpisode, meta::EXTENSION_KIND_EPISODE, "episode_uri"};
inline constexpr RecordRequest kPlaylistRequest{SpotifyUriKind::kPlaylist, std::nullopt, "playlist_uri"};

template <typename Record>
concept MetadataRecord =
    std::derived_from<typename Record::Message, google::protobuf::Message> &&
    requires(typename Record::Message&& message, const SpotifyUri& uri) {
      { Record::kRequest } -> std::convertible_to<RecordRequest>;
      { Record::parse(std::move(message), uri) } -> std::same_as<Result<Record>>;
    };

// The payload of `uri` as `request` asks for it; a URI of another kind fails
// before `api` is called.
asio::awaitable<Result<std::string>> request_record(MetadataApi& api, RecordRequest request, SpotifyUri uri);

// Decodes `payload` into `message` (nesting limit 100; FailedPrecondition on
// failure) and writes the trace line when trace logging is on.
Result<void> decode_record(const std::string& payload, google::protobuf::Message& message);

struct Metadata {
  // The URI is taken by value: the coroutine keeps its own copy.
  template <MetadataRecord Record>
  static asio::awaitable<Result<Record>> get(MetadataApi& api, SpotifyUri uri) {
    QS_CO_TRY_ASSIGN(std::string payload, co_await request_record(api, Record::kRequest, uri));
    typename Record::Message message;
    QS_CO_TRY_VOID(decode_record(payload, message));
    co_return Record::parse(std::move(message), uri);
  }
};

}  // namespace qs
