/*
 * Turns a track or episode URI into an AudioItem. resolve_at fetches the metadata record through
 * the session and runs the checks that tracks and episodes share. It then hands the record to
 * from_track or from_episode, which move its fields into the item and work out availability at a
 * given time. The cover URL template is read from the session once per resolution, before the
 * URI's kind is examined. Both public resolve overloads lead to resolve_at; they differ only in
 * whether the caller fixes the time or the clock is read after the record arrives.
 */
#include "playback/audio_item.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/asio_coroutine_warnings.h"
#include "metadata/episode.h"
#include "metadata/metadata.h"
#include "metadata/track.h"

namespace qs {
namespace {

// The attribute "image-url" when the service sent one, else the image host's
// path. Without a configured image host covers get no URL at all rather
// than one pointing nowhere.
std::string image_url_template(const PlaybackSession& session) {
  // A custom value is returned as it stands, so every cover gets that same text whether or not it
  // holds the file id placeholder.
  if (std::optional<std::string> custom = session.user_attribute("image-url")) return std::move(*custom);
  Result<std::string> base = session.image_base_url();
  // An empty template, not an error: resolution goes on and only the cover URLs are left out.
  if (!base) return std::string();
  return *base + "/image/{file_id}";
}

// Clamps negative wire numbers to zero, so -2 becomes 0 and 7 stays 7; any non-negative int32 fits
// in uint32 unchanged.
std::uint32_t non_negative(std::int32_t value) { return value < 0 ? 0 : static_cast<std::uint32_t>(value); }

// Checks shared by tracks and episodes, in the order they are made.
Result<void> check_playable(const PlaybackSession& session, std::int32_t duration, bool is_explicit) {
  // Runs first, so a zero-length explicit track reports InvalidDuration even when explicit content
  // is filtered. It also guarantees the later uint32 casts of the duration never wrap: -5 fails
  // here with "audio item duration can not be: -5".
  if (duration <= 0) return fail(audio_item_error(AudioItemError::kInvalidDuration, duration));
  if (is_explicit && session.filter_explicit_content()) {
    return fail(audio_item_error(AudioItemError::kExplicitContentFiltered));
  }
  return {};
}

// Consumes the record by moving its strings and vectors into the item. Any field still needed
// after a move must be read before it, as the album artist names are.
AudioItem from_track(const PlaybackSession& session, SpotifyUri uri, Track track, std::string url_template,
                     const Date& now) {
  std::vector<std::string> album_artist_names;
  album_artist_names.reserve(track.album.artists.size());
  for (const Artist& artist : track.album.artists) album_artist_names.push_back(artist.name);

  // An embargoed track is decided before the user's data is read.
  std::optional<UnavailabilityReason> availability;
  // The comparison is strict, so a track at exactly its live timestamp goes on to the user's
  // availability check.
  if (now < track.earliest_live_timestamp) {
    availability = UnavailabilityReason::kEmbargo;
  } else {
    availability = available_for_user(session.user_data(), track.availability, track.restrictions, now);
  }

  std::optional<std::vector<SpotifyUri>> alternatives;
  // An empty list becomes nullopt rather than an empty vector, so callers test presence only.
  if (!track.alternatives.empty()) alternatives = std::move(track.alternatives);

  // Taken before the initializer moves uri into .id; the members are initialized in declaration
  // order, so calling to_uri inline after that move would read a moved-from value.
  std::string uri_text = uri.to_uri();
  return AudioItem{
      .id = std::move(uri),
      .uri = std::move(uri_text),
      .files = std::move(track.files),
      .name = std::move(track.name),
      .covers = cover_images(std::move(track.album.covers), std::move(url_template)),
      .languages = std::move(track.language_of_performance),
      .duration_ms = static_cast<std::uint32_t>(track.duration),
      .is_explicit = track.is_explicit,
      .availability = availability,
      .alternatives = std::move(alternatives),
      .item_fields =
          TrackFields{
              .artists_with_role = std::move(track.artists_with_role),
              .album_name = std::move(track.album.name),
              .album_artist_names = std::move(album_artist_names),
              .popularity = static_cast<std::uint8_t>(std::clamp(track.popularity, 0, 100)),
              .number = non_negative(track.number),
              .disc_number = non_negative(track.disc_number),
          },
  };
}

// Unlike a track, an episode has no embargo check, so a publish time after now does not make it
// unavailable. It also never carries alternatives.
AudioItem from_episode(const PlaybackSession& session, SpotifyUri uri, Episode episode, std::string url_template,
                       const Date& now) {
  std::optional<UnavailabilityReason> availability =
      available_for_user(session.user_data(), episode.availability, episode.restrictions, now);
  std::string uri_text = uri.to_uri();
  return AudioItem{
      .id = std::move(uri),
      .uri = std::move(uri_text),
      .files = std::move(episode.audio),
      .name = std::move(episode.name),
      .covers = cover_images(std::move(episode.covers), std::move(url_template)),
      .languages = {std::move(episode.language)},
      .duration_ms = static_cast<std::uint32_t>(episode.duration),
      .is_explicit = episode.is_explicit,
      .availability = availability,
      .alternatives = std::nullopt,
      .item_fields =
          EpisodeFields{
              .description = std::move(episode.description),
              .show_name = std::move(episode.show_name),
              .publish_time = episode.publish_time,
          },
  };
}

// `now` absent: the clock is read once the record is there.
asio::awaitable<Result<AudioItem>> resolve_at(std::shared_ptr<PlaybackSession> session, SpotifyUri uri,
                                              std::optional<Date> now) {
  // Reads only session state and sends no request, so a URI of another kind still fails before
  // anything goes out.
  std::string url_template = image_url_template(*session);
  switch (uri.kind()) {
    case SpotifyUriKind::kTrack: {
      // A failed metadata request returns its Error as it came, for example DeadlineExceeded.
      QS_CO_TRY_ASSIGN(Track track, co_await Metadata::get<Track>(session->metadata(), uri));
      // Checked before from_track, whose casts of the duration rely on it being positive.
      QS_CO_TRY_VOID(check_playable(*session, track.duration, track.is_explicit));
      co_return from_track(*session, std::move(uri), std::move(track), std::move(url_template),
                           now.value_or(Date::now()));
    }
    case SpotifyUriKind::kEpisode: {
      QS_CO_TRY_ASSIGN(Episode episode, co_await Metadata::get<Episode>(session->metadata(), uri));
      QS_CO_TRY_VOID(check_playable(*session, episode.duration, episode.is_explicit));
      co_return from_episode(*session, std::move(uri), std::move(episode), std::move(url_template),
                             now.value_or(Date::now()));
    }
    // Every other kind ends here without a request, including albums, artists, shows, playlists,
    // local files and unknown URIs.
    default:
      co_return fail(audio_item_error(AudioItemError::kNonPlayable));
  }
}

}  // namespace

asio::awaitable<Result<AudioItem>> AudioItem::resolve(std::shared_ptr<PlaybackSession> session, SpotifyUri uri,
                                                      Date now) {
  return resolve_at(std::move(session), std::move(uri), now);
}

asio::awaitable<Result<AudioItem>> AudioItem::resolve(std::shared_ptr<PlaybackSession> session, SpotifyUri uri) {
  return resolve_at(std::move(session), std::move(uri), std::nullopt);
}

Error audio_item_error(AudioItemError reason, std::int32_t duration) {
  switch (reason) {
    case AudioItemError::kNonPlayable:
      return Error(ErrorKind::kUnavailable, std::make_unique<ComponentError>(
                                                "NonPlayable", "audio item is non-playable when it should be"));
    case AudioItemError::kInvalidDuration:
      // The duration appears in the formatted message and is also passed on its own as text.
      return Error(ErrorKind::kUnavailable,
                   std::make_unique<ComponentError>("InvalidDuration",
                                                    fmt::format("audio item duration can not be: {}", duration),
                                                    std::to_string(duration)));
    case AudioItemError::kExplicitContentFiltered:
      // Breaks to the shared return below, so a value matching no case also yields the
      // ExplicitContentFiltered error.
      break;
  }
  return Error(ErrorKind::kUnavailable,
               std::make_unique<ComponentError>("ExplicitContentFiltered",
                                                "track is marked as explicit, which client setting forbids"));
}

}  // namespace qs
