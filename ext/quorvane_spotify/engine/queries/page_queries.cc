/*
 * Builds the album, show and artist pages as coroutines. Each one parses the given text into a
 * URI, fetches one metadata record through the context's timed request, and awaits track_rows for
 * the track or episode URIs. If any step yields nothing, the page ends as nullopt. The record it
 * returns keeps the caller's text as its uri. The artist page also picks top tracks by country
 * through choose_top_tracks and names the first album of each group through named_rows. Because
 * named_rows gives a plain vector, the page then checks the context's shared latch to learn
 * whether a network problem happened.
 */
#include "engine/queries/page_queries.h"

#include <utility>

#include "base/asio_coroutine_warnings.h"
#include "engine/queries/item_lookups.h"

namespace qs {

namespace {

// Puts ", " only between names, so {"A", "B"} gives "A, B" and an empty list gives the empty text.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  return text;
}

// The size check runs before each push, so at most `limit` texts are kept and a limit of 0 gives
// an empty vector.
std::vector<std::string> uri_texts(const std::vector<SpotifyUri>& ids, std::uint64_t limit) {
  std::vector<std::string> uris;
  for (const SpotifyUri& id : ids) {
    if (uris.size() >= limit) break;
    uris.push_back(id.to_uri());
  }
  return uris;
}

}  // namespace

std::vector<std::string> choose_top_tracks(const std::vector<TopTracks>& entries, std::string_view country,
                                           std::uint64_t limit) {
  const std::vector<SpotifyUri>* chosen = nullptr;
  const std::vector<SpotifyUri>* fallback = nullptr;
  for (const TopTracks& entry : entries) {
    if (entry.country == country) {
      chosen = &entry.tracks;
      break;
    }
    // The fallback is only set while it is unset or empty, so it ends as the first non-empty entry
    // seen. Entries after a country match are never visited: with DE(2), SE(0), US(2) the walk
    // stops at SE.
    if ((fallback == nullptr || fallback->empty()) && !entry.tracks.empty()) fallback = &entry.tracks;
  }
  // A matched but empty entry gives way to the fallback. In the DE(2), SE(0), US(2) case this
  // yields DE's two tracks, and with SE(0) first the result is empty even though US has tracks.
  if (chosen == nullptr || chosen->empty()) chosen = fallback;
  if (chosen == nullptr) return {};
  return uri_texts(*chosen, limit);
}

asio::awaitable<std::optional<CollectionRecord>> album_query(QueryContext context, std::string uri,
                                                             std::uint64_t limit) {
  // Text that does not parse ends the page before any lookup, so no request is made.
  Result<SpotifyUri> parsed = SpotifyUri::from_uri(uri);
  if (!parsed) co_return std::nullopt;
  auto request = context.metadata->album(context.session, std::move(*parsed));
  // The label names the request in log lines such as "Album: …". The wrapper completes with
  // nullopt when the request fails or reaches the time limit.
  auto timed = context.request<Album>("Album", std::move(request));
  std::optional<Album> album = co_await std::move(timed);
  if (!album) co_return std::nullopt;

  // Every disc's tracks; track_rows applies the limit and writes its line.
  std::vector<std::string> track_uris;
  for (const Disc& disc : album->discs) {
    for (const SpotifyUri& track : disc.tracks) track_uris.push_back(track.to_uri());
  }
  // Unlike the show page, every track URI is handed over uncut, which lets track_rows report how
  // many were available.
  auto listing = track_rows(context, std::move(track_uris), limit);
  std::optional<std::vector<TrackRecord>> rows = co_await std::move(listing);
  if (!rows) co_return std::nullopt;
  std::vector<std::string> artist_names;
  artist_names.reserve(album->artists.size());
  for (Artist& artist : album->artists) artist_names.push_back(std::move(artist.name));
  // The uri is the caller's text as given, not the canonical form of the parsed id.
  co_return CollectionRecord{std::move(uri), std::move(album->name), joined(artist_names), std::move(*rows)};
}

asio::awaitable<std::optional<CollectionRecord>> show_query(QueryContext context, std::string uri,
                                                            std::uint64_t limit) {
  Result<SpotifyUri> parsed = SpotifyUri::from_uri(uri);
  if (!parsed) co_return std::nullopt;
  auto request = context.metadata->show(context.session, std::move(*parsed));
  auto timed = context.request<Show>("Show", std::move(request));
  std::optional<Show> show = co_await std::move(timed);
  if (!show) co_return std::nullopt;

  // Episodes are cut to `limit` before lookup, so 500 episodes with limit 100 cost 100 episode
  // lookups and log no truncation line.
  auto listing = track_rows(context, uri_texts(show->episodes, limit), limit);
  std::optional<std::vector<TrackRecord>> rows = co_await std::move(listing);
  if (!rows) co_return std::nullopt;
  // The publisher takes the place that an album's joined artist names fill.
  co_return CollectionRecord{std::move(uri), std::move(show->name), std::move(show->publisher),
                             std::move(*rows)};
}

asio::awaitable<std::optional<ArtistRecord>> artist_query(QueryContext context, std::string uri,
                                                          std::uint64_t limit) {
  Result<SpotifyUri> parsed = SpotifyUri::from_uri(uri);
  if (!parsed) co_return std::nullopt;
  auto request = context.metadata->artist(context.session, std::move(*parsed));
  auto timed = context.request<Artist>("Artist", std::move(request));
  std::optional<Artist> artist = co_await std::move(timed);
  if (!artist) co_return std::nullopt;

  // The country comes from the live session, so the same artist can list different top tracks for
  // different users.
  auto top_listing =
      track_rows(context, choose_top_tracks(artist->top_tracks, context.session->country(), limit), limit);
  std::optional<std::vector<TrackRecord>> top = co_await std::move(top_listing);
  if (!top) co_return std::nullopt;

  // The first album of each of the artist's album groups, named 8 at a time with
  // permits of this page; singles, compilations and appearances are not listed.
  std::vector<std::string> album_uris;
  // Empty groups add nothing, and the limit caps collected URIs rather than groups visited: groups
  // [A1, A2], [], [B1] give A1 and B1.
  for (const AlbumGroup& group : artist->albums) {
    if (album_uris.size() >= limit) break;
    if (!group.albums.empty()) album_uris.push_back(group.albums.front().to_uri());
  }
  auto naming = named_rows(context, NamedKind::kAlbum, std::move(album_uris));
  // The result is a plain vector, so failed names do not end the page here.
  std::vector<NamedRecord> albums = co_await std::move(naming);
  // A network problem anywhere on the page: the retry builds it anew.
  if (context.latch->is_set()) co_return std::nullopt;

  std::vector<NamedRecord> related;
  for (Artist& other : artist->related) {
    if (related.size() >= limit) break;
    // Related artists are named from the artist record itself, without any further lookup.
    related.push_back(NamedRecord{other.id.to_uri(), std::move(other.name)});
  }
  // The first biography is kept verbatim, markup included. With no biographies the field is empty.
  std::string biography = artist->biographies.empty() ? std::string() : std::move(artist->biographies.front().text);
  co_return ArtistRecord{std::move(uri),      std::move(artist->name), std::move(biography), std::move(*top),
                         std::move(albums), std::move(related)};
}

}  // namespace qs
