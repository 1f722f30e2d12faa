// Item lookups: URIs into the rows the C interface hands out. One URI into a
// track row, a list of URIs into track rows (8 lookups at a time, the list's
// order kept), a playlist or album URI into a named row, and the fill of the
// now-playing record after an open.
//
//   std::optional<std::vector<TrackRecord>> rows = co_await track_rows(context, uris, limit);
//
// Every request goes through the context's timed request: failures are logged
// or reported there, and the lookup gives nothing (track rows) or falls back
// to the URI text (named rows). A list gives nothing when its command's latch
// is set once all its lookups have ended, so the dispatcher may retry.
//
// Threading: the lookups of a list run as tasks on the context's workers.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async_semaphore.h"
#include "engine/base/json_shapes.h"
#include "engine/engine_state.h"
#include "engine/queries/query_context.h"

namespace qs {

// Lookups of one list that may run at once; every list makes its own permits.
inline constexpr std::size_t kLookupPermits = 8;

// Texts of at least 16 bytes beginning "spotify:episode:" are episodes; every
// other text is looked up as a track, whatever kind it names. Nothing for a
// text that does not parse (no request, no line) or a lookup without answer.
asio::awaitable<std::optional<TrackRecord>> fetch_item_row(QueryContext context, std::string uri);

// The row of a track record, `uri` kept as given.
TrackRecord track_row_from_track(const Track& track, std::string uri);

// The rows of the first `limit` URIs, in their order; a lookup without answer
// or ending abnormally leaves its item out. More than `limit` URIs write
// "[spotify] list truncated: {n} tracks available, {limit} loaded (limit)".
asio::awaitable<std::optional<std::vector<TrackRecord>>> track_rows(QueryContext context,
                                                                    std::vector<std::string> uris,
                                                                    std::uint64_t limit);

// One named lookup under a permit of `permits`: the record's name, or the URI
// text when it does not parse or the lookup gives nothing.
enum class NamedKind : std::uint8_t { kPlaylist, kAlbum };
asio::awaitable<NamedRecord> named_row_task(QueryContext context, NamedKind kind, std::string uri,
                                            std::shared_ptr<AsyncSemaphore> permits);

// The named rows of `uris` in their order under permits of their own; a task
// ending abnormally leaves its item out. The caller reads the latch.
asio::awaitable<std::vector<NamedRecord>> named_rows(QueryContext context, NamedKind kind,
                                                     std::vector<std::string> uris);

// Starts the detached lookup of `uri` that fills title, artist, album and
// duration of the now-playing record while its uri is still `uri`; returns at
// once. `state` must outlive the runtime's tasks.
void start_now_playing_fill(QueryContext context, EngineState& state, std::string uri);

}  // namespace qs
