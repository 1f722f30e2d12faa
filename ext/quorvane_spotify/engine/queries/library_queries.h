// The library, playlist and radio queries and the track search through a
// search context. Each asks the service once (the playlists once plus a name
// lookup per playlist), keeps the service's order and duplicates, and
// completes with rows or nothing (no result: the dispatcher retries once when
// the latch is set, else the export answers "[]").
//
// Threading: run inside the command in progress; lookups run on the workers.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/json_shapes.h"
#include "engine/queries/query_context.h"
#include "engine/services.h"

namespace qs {

// "spotify:search:" and the words of `query` split at U+0020, joined with
// "+". Nothing is escaped here: the service client encodes the path.
std::string search_context_uri(std::string_view query);

// The URIs of the context's tracks, page by page; tracks without one skipped.
std::vector<std::string> context_track_uris(const Context& context);

asio::awaitable<std::optional<std::vector<TrackRecord>>> search_by_context(QueryContext context,
                                                                           std::string query,
                                                                           std::uint64_t limit);
asio::awaitable<std::optional<std::vector<TrackRecord>>> liked_songs(QueryContext context,
                                                                     std::uint64_t limit);
asio::awaitable<std::optional<std::vector<NamedRecord>>> list_playlists(QueryContext context,
                                                                        std::uint64_t limit);
asio::awaitable<std::optional<std::vector<TrackRecord>>> playlist_track_rows(QueryContext context,
                                                                             std::string uri,
                                                                             std::uint64_t limit);
// The first radio item that is a playlist with tracks gives the answer;
// without one, the radio's track items do.
asio::awaitable<std::optional<std::vector<TrackRecord>>> track_radio(QueryContext context, std::string uri,
                                                                     std::uint64_t limit);

}  // namespace qs
