// The service API's endpoint operations, each one request through
// spclient_request with default options (product, country, salt) unless said:
//
//   get_context          GET  /context-resolve/v1/<uri>            no product, country or salt
//   get_rootlist         GET  /playlist/v2/user/<user name>/rootlist?decorate=...&from=&length=
//   get_radio_for_track  GET  /inspiredby-mix/v2/seed_to_playlist/<uri>?response-format=json
//   get_audio_storage    GET  /storage-resolve/files/audio/interactive/<40 hex digits>
//   get_extended_metadata, get_metadata
//                        POST /extended-metadata/v0/extended-metadata
//   get_playlist         GET  /playlist/v2/playlist/<22 base62 digits>
//
// Texts that come from outside (a context URI, the user name, a URI's text)
// are percent-encoded into the path, so none of their bytes can end the path
// or start a query; the service's own URIs pass unchanged.
//
// Errors: those of spclient_request, unchanged; get_context's of
// parse_context; get_extended_metadata's FailedPrecondition for an answer
// that does not parse; get_metadata's FailedPrecondition "expected an entry to
// exist in extended_metadata" (or "extension_data", "data").
//
// Threading: none keeps state; any number may run at once on any executor.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "context.pb.h"
#include "extended_metadata.pb.h"
#include "session/core/session.h"
#include "session/ids/spotify_id.h"
#include "session/ids/spotify_uri.h"

namespace qs {

// The resolved context of `context_uri`.
asio::awaitable<Result<spotify::player::proto::Context>> get_context(Session session, std::string context_uri);
// The signed-in user's playlist list message, `length` 120 when absent.
asio::awaitable<Result<std::string>> get_rootlist(Session session, std::uint32_t from,
                                                  std::optional<std::uint32_t> length = std::nullopt);
// JSON whose "mediaItems" hold the radio's track URIs (sent with "accept: application/json").
asio::awaitable<Result<std::string>> get_radio_for_track(Session session, SpotifyUri track);
// The storage-resolve message of an audio file.
asio::awaitable<Result<std::string>> get_audio_storage(Session session, FileId file);
// Sends `request` as "application/x-protobuf"; the decoded answer.
asio::awaitable<Result<meta::MetadataBatchAnswer>> get_extended_metadata(Session session,
                                                                         meta::MetadataBatchRequest request);
// The record message of `uri` of extension `kind`: the value of the last data
// element of the answer's last entry.
asio::awaitable<Result<std::string>> get_metadata(Session session, meta::ExtensionKind kind, SpotifyUri uri);
// The list message of one playlist.
asio::awaitable<Result<std::string>> get_playlist(Session session, SpotifyId id);

}  // namespace qs
