/*
 * Library queries. Each one asks the session or the metadata client for a list source through a
 * timed request, turns the answer into item URIs, and passes them to `track_rows` or `named_rows`,
 * which apply the limit, the permits and the latch. A missing answer returns nothing at once.
 * `list_playlists` reads the latch itself after naming, because `named_rows` does not.
 * `track_radio` may fetch several playlists in turn before it falls back to the radio's track
 * items.
 */
#include "engine/queries/library_queries.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/asio_coroutine_warnings.h"
#include "engine/queries/item_lookups.h"
#include "engine/queries/radio_answer.h"

namespace qs {

namespace {

// Only listing items that start with this prefix are kept as playlists.
constexpr std::string_view kPlaylistPrefix = "spotify:playlist:";

}  // namespace

// For example, "one  two three " gives "spotify:search:one+two+three". Runs of blanks and leading
// or trailing blanks produce empty words, which are skipped, and a tab is kept inside its word.
std::string search_context_uri(std::string_view query) {
  std::string uri = "spotify:search:";
  bool first = true;
  while (!query.empty()) {
    const std::size_t blank = query.find(' ');
    const std::string_view word = query.substr(0, blank);
    if (!word.empty()) {
      if (!first) uri += '+';
      uri += word;
      first = false;
    }
    // This break is required. Removing `npos + 1` would remove nothing, since it wraps to 0, and
    // the loop would never end.
    if (blank == std::string_view::npos) break;
    query.remove_prefix(blank + 1);
  }
  return uri;
}

// The pages and tracks keep their order, and duplicates are kept.
std::vector<std::string> context_track_uris(const Context& context) {
  std::vector<std::string> uris;
  for (const ContextPage& page : context.pages) {
    for (const ContextTrack& track : page.tracks) {
      if (track.uri) uris.push_back(*track.uri);
    }
  }
  return uris;
}

asio::awaitable<std::optional<std::vector<TrackRecord>>> search_by_context(QueryContext context,
                                                                           std::string query,
                                                                           std::uint64_t limit) {
  // An empty or all-blank query still asks for the bare "spotify:search:".
  auto request = context.session->get_context(search_context_uri(query));
  auto timed = context.session_request<Context>("Search context", std::move(request));
  const std::optional<Context> found = co_await std::move(timed);
  if (!found) co_return std::nullopt;
  auto rows = track_rows(context, context_track_uris(*found), limit);
  co_return co_await std::move(rows);
}

asio::awaitable<std::optional<std::vector<TrackRecord>>> liked_songs(QueryContext context,
                                                                     std::uint64_t limit) {
  // The username is inserted as it is. "Name With:Colon" gives "spotify:user:Name
  // With:Colon:collection".
  auto request = context.session->get_context("spotify:user:" + context.session->username() + ":collection");
  auto timed = context.session_request<Context>("Library", std::move(request));
  const std::optional<Context> collection = co_await std::move(timed);
  if (!collection) co_return std::nullopt;
  auto rows = track_rows(context, context_track_uris(*collection), limit);
  co_return co_await std::move(rows);
}

asio::awaitable<std::optional<std::vector<NamedRecord>>> list_playlists(QueryContext context,
                                                                        std::uint64_t limit) {
  // The limit is clamped to fit the rootlist length; a limit of 2^40 asks for 4294967295 items.
  const auto length = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max()));
  auto request = context.session->get_rootlist(0, length);
  auto timed = context.session_request<std::string>("Playlist list", std::move(request));
  const std::optional<std::string> body = co_await std::move(timed);
  if (!body) co_return std::nullopt;
  // An undecodable listing is no result, silently and without a retry.
  Result<std::vector<std::optional<std::string>>> items = context.metadata->list_item_uris(*body);
  if (!items) co_return std::nullopt;

  std::vector<std::string> uris;
  for (std::optional<std::string>& item : *items) {
    // The limit counts kept playlists, not listing items. With a limit of 2 and the listing p1,
    // t1, none, p2, p3, scanning stops after p2.
    if (uris.size() >= limit) break;
    if (item && item->starts_with(kPlaylistPrefix)) uris.push_back(std::move(*item));
  }
  auto naming = named_rows(context, NamedKind::kPlaylist, std::move(uris));
  std::vector<NamedRecord> rows = co_await std::move(naming);
  // If the latch was set during any name lookup, all the names are discarded, even the ones that
  // arrived.
  if (context.latch->is_set()) co_return std::nullopt;
  co_return rows;
}

asio::awaitable<std::optional<std::vector<TrackRecord>>> playlist_track_rows(QueryContext context,
                                                                             std::string uri,
                                                                             std::uint64_t limit) {
  // A URI that does not parse returns nothing with no request and no line.
  Result<SpotifyUri> parsed = SpotifyUri::from_uri(uri);
  if (!parsed) co_return std::nullopt;
  auto request = context.metadata->playlist(context.session, std::move(*parsed));
  auto timed = context.request<Playlist>("Playlist", std::move(request));
  const std::optional<Playlist> playlist = co_await std::move(timed);
  if (!playlist) co_return std::nullopt;

  std::vector<std::string> uris;
  // The span points into `playlist`, which stays alive for the whole loop. Every item's URI is
  // kept, episodes included.
  const std::span<const Item> items = playlist->tracks();
  uris.reserve(items.size());
  for (const Item& item : items) uris.push_back(item.uri.to_uri());
  auto rows = track_rows(context, std::move(uris), limit);
  co_return co_await std::move(rows);
}

asio::awaitable<std::optional<std::vector<TrackRecord>>> track_radio(QueryContext context, std::string uri,
                                                                     std::uint64_t limit) {
  Result<SpotifyUri> seed = SpotifyUri::from_uri(uri);
  if (!seed) co_return std::nullopt;
  auto request = context.session->get_radio_for_track(std::move(*seed));
  auto timed = context.session_request<std::string>("Song radio", std::move(request));
  const std::optional<std::string> body = co_await std::move(timed);
  if (!body) co_return std::nullopt;
  // When the body cannot be read as radio items, the query gives nothing without fetching anything
  // further.
  std::optional<std::vector<RadioItem>> items = radio_items(*body);
  if (!items) co_return std::nullopt;

  std::vector<std::string> tracks;
  // Items are read in answer order and track items are gathered along the way. The first playlist
  // that yields rows returns at once and drops the gathered tracks.
  for (RadioItem& item : *items) {
    if (item.kind == RadioItem::Kind::kTrack) {
      tracks.push_back(std::move(item.uri));
      continue;
    }
    // The limit applies to each playlist separately. A playlist that gives nothing or no rows
    // moves the loop on to the next item.
    auto playlist = playlist_track_rows(context, std::move(item.uri), limit);
    std::optional<std::vector<TrackRecord>> rows = co_await std::move(playlist);
    if (rows && !rows->empty()) co_return rows;
  }
  // With no track items and no playlist that has rows, the result is nothing rather than an empty
  // list.
  if (tracks.empty()) co_return std::nullopt;
  auto rows = track_rows(context, std::move(tracks), limit);
  co_return co_await std::move(rows);
}

}  // namespace qs
