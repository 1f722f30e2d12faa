// The partner web API's search: the request target and the rows of its answer.
//
// Answer layout read (every other member ignored):
//   data.searchV2                        the search object; absent or null: none
//     tracksV2.items[i].item.data        a track: uri, name, artists.items[j].profile.name,
//                                        artists.items[0].uri, albumOfTrack.uri,
//                                        duration.totalMilliseconds
//     {artists, albumsV2, playlists,     another kind: uri; name from profile.name or
//      audiobooks, podcasts}.items[i].data  name; sub from artists.items[0].profile.name,
//                                        authorsV2[0].name, ownerV2.data.name or
//                                        publisher; artists.items[0].uri
// Each group's walk spends one unit of `limit` per element, skipped ones too.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/json_shapes.h"

namespace qs {

// "/pathfinder/v1/query?operationName=searchDesktop&variables=…&extensions=…",
// the two JSON texts form-encoded; the query goes into searchTerm as given.
std::string pathfinder_target(std::string_view query, std::uint64_t limit);

// The rows of an answer: tracks first, then the other kinds in the order
// above. None when the text is not JSON or holds no search object.
std::optional<std::vector<SearchRowRecord>> pathfinder_rows(std::string_view answer, std::uint64_t limit);

}  // namespace qs
