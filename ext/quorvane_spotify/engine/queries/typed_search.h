// The typed search: one request to the partner web API for a page of tracks,
// artists, albums, playlists, audiobooks and podcasts, and, when that gives
// no result, the track search through a search context as track rows.
//
// The request carries the session's login5 token ("authorization: Bearer …"),
// its client token ("client-token") and "app-platform: WebPlayer", and the
// whole exchange, until the body has been read, runs under the time limit of
// one request. What the latch hears (then the fallback gives nothing at once,
// and the dispatcher reconnects and retries):
//   "pathfinder: {error}"             a transport failure that passes with time
//                                     (a time-out, a failed connection or
//                                     request), a body that could not be read
//   "pathfinder: token expired"       status 401
// and the token requests' own problems. Any status outside 200..299 writes
// "[spotify] search via pathfinder: HTTP {status} {reason}"; other failures
// (a refused request, the client's budget) and answers without a search
// object are no result, silently, and the fallback answers.
//
// Threading: run inside the command in progress.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json_shapes.h"
#include "engine/queries/query_context.h"
#include "session/http/http_client.h"

namespace qs {

// The partner web API: the process's client for it and its base URL (scheme
// and host, no trailing "/").
struct PartnerApi {
  std::shared_ptr<HttpClient> http;
  std::string base_url;
};

// A track row as a search row of kind "track"; the album is not carried over.
SearchRowRecord search_row_from_track_row(TrackRecord row);

// The web query alone: its rows (possibly none found), or nothing.
asio::awaitable<std::optional<std::vector<SearchRowRecord>>> pathfinder_search(QueryContext context,
                                                                               PartnerApi api,
                                                                               std::string query,
                                                                               std::uint64_t limit);

// The web query, else the search-context fallback.
asio::awaitable<std::optional<std::vector<SearchRowRecord>>> typed_search(QueryContext context, PartnerApi api,
                                                                          std::string query,
                                                                          std::uint64_t limit);

}  // namespace qs
