// The album, show and artist pages: one metadata record each, with the track
// rows of its tracks or episodes, and for an artist the names of its albums.
// Each completes with its record or nothing (a URI that does not parse, a
// record or rows without answer, or a network problem met while an artist
// page was built); the uri of a record repeats the given text.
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

// The top tracks to list: the entry of the user's country, else the first
// non-empty entry met before the walk ended; the first `limit` of them.
std::vector<std::string> choose_top_tracks(const std::vector<TopTracks>& entries, std::string_view country,
                                           std::uint64_t limit);

asio::awaitable<std::optional<CollectionRecord>> album_query(QueryContext context, std::string uri,
                                                             std::uint64_t limit);
asio::awaitable<std::optional<CollectionRecord>> show_query(QueryContext context, std::string uri,
                                                            std::uint64_t limit);
asio::awaitable<std::optional<ArtistRecord>> artist_query(QueryContext context, std::string uri,
                                                          std::uint64_t limit);

}  // namespace qs
