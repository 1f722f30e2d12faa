/*
 * Turns item URIs into rows. `fetch_item_row` chooses an episode or a track request from the raw
 * text and maps the answer to a TrackRecord. `track_rows` and `named_rows` spawn one task per URI
 * on a TaskJoin over the context's workers, and each task first takes a permit from a semaphore of
 * kLookupPermits that only that list's tasks share. The join gives back one optional per spawned
 * task, in spawn order, so the rows follow the input order and an empty optional drops that item.
 * `start_now_playing_fill` launches a detached fill that writes the now-playing record only while
 * that record still names its URI.
 */
#include "engine/queries/item_lookups.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "engine/base/log.h"
#include "engine/queries/task_join.h"

namespace qs {

namespace {

// This prefix is matched against the raw text, not the parsed URI. So "spotify:x:y", which is
// shorter than the prefix, takes the track branch.
constexpr std::string_view kEpisodePrefix = "spotify:episode:";

// Zero and negative durations both become 0. For example, -5 gives 0 and 1234 stays 1234. The cast
// happens only for values of 1 and up, so it cannot wrap.
std::uint32_t duration_or_zero(std::int32_t duration_ms) {
  return duration_ms < 1 ? 0 : static_cast<std::uint32_t>(duration_ms);
}

// The permit lives in `permit` until this coroutine ends. That bounds how many lookups of one list
// are in flight at once to the semaphore's count; the test observes eight.
asio::awaitable<std::optional<TrackRecord>> track_row_task(QueryContext context, std::string uri,
                                                           std::shared_ptr<AsyncSemaphore> permits) {
  // When the acquire gives no permit, no request is sent and the item is left out of the list.
  Result<AsyncSemaphore::Permit> permit = co_await permits->acquire();
  // The permits are never closed while a task holds them.
  if (!permit) co_return std::nullopt;
  auto lookup = fetch_item_row(std::move(context), std::move(uri));
  co_return co_await std::move(lookup);
}

// `context` and `uri` are taken by value so they live in the coroutine frame. `state` is a raw
// pointer, so it must stay valid until this detached task finishes.
asio::awaitable<void> fill_now_playing(QueryContext context, EngineState* state, std::string uri) {
  // `uri` is copied here, not moved, because it is compared against the record after the lookup.
  auto lookup = fetch_item_row(std::move(context), uri);
  const std::optional<TrackRecord> row = co_await std::move(lookup);
  // When there is no answer, the record is left exactly as the opener set it.
  if (!row) co_return;
  // One hold for the comparison and the change: a track opened meanwhile wins.
  state->with_now_playing([&](NowPlayingRecord& now) {
    // The check and the writes run under the same hold. A later open that replaced the URI makes
    // this fill a no-op.
    if (now.uri != uri) return;
    // Only these four fields are written. `state` and `position_ms` keep the opener's values; the
    // test expects "playing" and 300 to survive.
    now.title = row->title;
    now.artist = row->artist;
    now.album = row->album;
    now.duration_ms = row->duration_ms;
  });
}

}  // namespace

asio::awaitable<std::optional<TrackRecord>> fetch_item_row(QueryContext context, std::string uri) {
  // Parsing comes first, so a text that does not parse returns nothing before any request is made
  // and without any log line.
  Result<SpotifyUri> parsed = SpotifyUri::from_uri(uri);
  if (!parsed) co_return std::nullopt;

  if (uri.starts_with(kEpisodePrefix)) {
    // `*parsed` is moved here or at the track request, never both, because this branch always
    // returns.
    auto request = context.metadata->episode(context.session, std::move(*parsed));
    auto timed = context.request<Episode>("Episode", std::move(request));
    std::optional<Episode> episode = co_await std::move(timed);
    if (!episode) co_return std::nullopt;
    // The members of a braced initializer are evaluated in order. So `artist` copies `show_name`
    // before `album` moves it, and both fields get "Show".
    co_return TrackRecord{
        .uri = std::move(uri),
        .title = std::move(episode->name),
        .artist = episode->show_name,
        .album = std::move(episode->show_name),
        .artist_uri = {},
        .album_uri = {},
        .duration_ms = duration_or_zero(episode->duration),
    };
  }

  auto request = context.metadata->track(context.session, std::move(*parsed));
  auto timed = context.request<Track>("Track", std::move(request));
  std::optional<Track> track = co_await std::move(timed);
  if (!track) co_return std::nullopt;
  co_return track_row_from_track(*track, std::move(uri));
}

// Artist names are joined with ", " in list order; two artists "A" and "B" give "A, B".
// `artist_uri` is only the first artist's URI and stays empty when there are no artists.
// `album_uri` is always taken from `album.id`, even when the album has no name.
TrackRecord track_row_from_track(const Track& track, std::string uri) {
  TrackRecord row;
  row.uri = std::move(uri);
  row.title = track.name;
  for (std::size_t i = 0; i < track.artists.size(); ++i) {
    if (i > 0) row.artist += ", ";
    row.artist += track.artists[i].name;
  }
  if (!track.artists.empty()) row.artist_uri = track.artists.front().id.to_uri();
  row.album = track.album.name;
  row.album_uri = track.album.id.to_uri();
  row.duration_ms = duration_or_zero(track.duration);
  return row;
}

asio::awaitable<std::optional<std::vector<TrackRecord>>> track_rows(QueryContext context,
                                                                    std::vector<std::string> uris,
                                                                    std::uint64_t limit) {
  // For example, 250 URIs with a limit of 100 log one line and keep the first 100. The cast below
  // cannot narrow, because `limit` is less than `size()` here.
  if (uris.size() > limit) {
    log_line(fmt::format("[spotify] list truncated: {} tracks available, {} loaded (limit)", uris.size(),
                         limit));
    uris.resize(static_cast<std::size_t>(limit));
  }

  // Each call makes a fresh semaphore. Every task holds a shared_ptr to it, so it outlives this
  // frame's wait if needed.
  const auto permits = std::make_shared<AsyncSemaphore>(kLookupPermits);
  TaskJoin<std::optional<TrackRecord>> lookups(context.workers);
  // `context` is copied into each task and each URI is moved out. After this loop, `uris` holds
  // only moved-from strings.
  for (std::string& uri : uris) lookups.spawn(track_row_task(context, std::move(uri), permits));
  auto joining = lookups.join();
  std::vector<std::optional<std::optional<TrackRecord>>> ended = co_await std::move(joining);

  // The latch is read only after every task has ended. A set latch throws away even the rows that
  // were fetched successfully.
  if (context.latch->is_set()) co_return std::nullopt;
  std::vector<TrackRecord> rows;
  rows.reserve(ended.size());
  for (auto& row : ended) {
    // An empty outer optional is a task that ended abnormally; an empty inner one is a lookup with
    // no answer. Both leave the item out.
    if (row && *row) rows.push_back(std::move(**row));
  }
  co_return rows;
}

// This returns `{uri, uri}` when no permit is given, when the text does not parse, or when the
// request gives nothing.
asio::awaitable<NamedRecord> named_row_task(QueryContext context, NamedKind kind, std::string uri,
                                            std::shared_ptr<AsyncSemaphore> permits) {
  Result<AsyncSemaphore::Permit> permit = co_await permits->acquire();
  if (!permit) co_return NamedRecord{uri, uri};
  Result<SpotifyUri> parsed = SpotifyUri::from_uri(uri);
  if (!parsed) co_return NamedRecord{uri, uri};

  std::optional<std::string> name;
  // Any kind other than kPlaylist is fetched as an album.
  if (kind == NamedKind::kPlaylist) {
    auto request = context.metadata->playlist(context.session, std::move(*parsed));
    auto timed = context.request<Playlist>("Playlist", std::move(request));
    std::optional<Playlist> playlist = co_await std::move(timed);
    if (playlist) name = std::move(playlist->attributes.name);
  } else {
    auto request = context.metadata->album(context.session, std::move(*parsed));
    auto timed = context.request<Album>("Album", std::move(request));
    std::optional<Album> album = co_await std::move(timed);
    if (album) name = std::move(album->name);
  }
  if (!name) name = uri;
  co_return NamedRecord{std::move(uri), std::move(*name)};
}

// Unlike `track_rows`, this function does not read the latch; `list_playlists` reads it after
// calling this.
asio::awaitable<std::vector<NamedRecord>> named_rows(QueryContext context, NamedKind kind,
                                                     std::vector<std::string> uris) {
  const auto permits = std::make_shared<AsyncSemaphore>(kLookupPermits);
  TaskJoin<NamedRecord> lookups(context.workers);
  for (std::string& uri : uris) lookups.spawn(named_row_task(context, kind, std::move(uri), permits));
  auto joining = lookups.join();
  std::vector<std::optional<NamedRecord>> ended = co_await std::move(joining);

  std::vector<NamedRecord> rows;
  rows.reserve(ended.size());
  for (auto& row : ended) {
    // Only a task that ended abnormally is dropped here. Failed lookups already carry the URI as
    // their name.
    if (row) rows.push_back(std::move(*row));
  }
  co_return rows;
}

void start_now_playing_fill(QueryContext context, EngineState& state, std::string uri) {
  // The executor is copied before `context` is moved. Function arguments are evaluated in
  // unspecified order, so reading `context.workers` inside the call could see a moved-from
  // context.
  const asio::any_io_executor workers = context.workers;
  asio::co_spawn(workers, fill_now_playing(std::move(context), &state, std::move(uri)), asio::detached);
}

}  // namespace qs
