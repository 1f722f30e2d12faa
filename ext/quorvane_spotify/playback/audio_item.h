// The playable view of a track or episode of the service (or of a local
// file): its audio files, length, explicit flag, whether the signed-in user
// may play it, and the descriptive fields the player's events carry.
//
//   Result<AudioItem> item = co_await AudioItem::resolve(session, uri);
//   if (item && !item->availability) ... play one of item->files ...
//
// Errors of `resolve` (checked in this order): Unavailable with an
// AudioItemError cause for a URI that is neither a track nor an episode
// (NonPlayable, before anything is sent); the metadata request's Error
// unchanged; Unavailable InvalidDuration for a duration of 0 or less;
// Unavailable ExplicitContentFiltered for an explicit item while the user's
// "filter-explicit-content" attribute is "1". An item the user may not play
// is a success whose `availability` says why. Nothing is logged.
//
// Threading: an AudioItem is immutable once built. Several resolutions may
// run at once over one session; each completes on the awaiting coroutine's
// executor, and dropping one cancels its request.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "metadata/audio_file.h"
#include "metadata/restriction.h"
#include "metadata/sub_records.h"
#include "playback/fetch/playback_session.h"
#include "session/ids/date.h"
#include "session/ids/spotify_uri.h"

namespace qs {

struct TrackFields {
  std::vector<ArtistWithRole> artists_with_role;
  std::string album_name;
  std::vector<std::string> album_artist_names;  // in the album's order
  std::uint8_t popularity = 0;                  // clamped into 0..100
  std::uint32_t number = 0;                     // a negative number reads 0
  std::uint32_t disc_number = 0;                // a negative number reads 0
  bool operator==(const TrackFields&) const = default;
};

struct EpisodeFields {
  std::string description;
  std::string show_name;
  Date publish_time;
  bool operator==(const EpisodeFields&) const = default;
};

// The tags of a local file and where it lies.
struct LocalFields {
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::uint32_t> disc_number;
  std::optional<std::uint32_t> track_number;
  std::filesystem::path path;
  bool operator==(const LocalFields&) const = default;
};

using ItemFields = std::variant<TrackFields, EpisodeFields, LocalFields>;

struct AudioItem {
  SpotifyUri id;    // the requested id, unchanged
  std::string uri;  // its text form
  AudioFiles files;
  std::string name;
  std::vector<CoverImage> covers;  // widest first
  // A track's languages of performance; an episode's one language (empty
  // text when it has none).
  std::vector<std::string> languages;
  std::uint32_t duration_ms = 0;  // above 0 for an item of the service
  bool is_explicit = false;
  // Nothing when the user may play the item.
  std::optional<UnavailabilityReason> availability;
  // Absent unless a track lists alternatives.
  std::optional<std::vector<SpotifyUri>> alternatives;
  ItemFields item_fields;

  // `now` decides the embargo and the availability windows.
  static asio::awaitable<Result<AudioItem>> resolve(std::shared_ptr<PlaybackSession> session, SpotifyUri uri,
                                                    Date now);
  // The same at the system clock's time when the record arrives.
  static asio::awaitable<Result<AudioItem>> resolve(std::shared_ptr<PlaybackSession> session, SpotifyUri uri);

  bool operator==(const AudioItem&) const = default;
};

// Why an item cannot be played.
enum class AudioItemError : std::uint8_t {
  kNonPlayable = 0,              // "audio item is non-playable when it should be"
  kInvalidDuration = 1,          // "audio item duration can not be: <duration>"
  kExplicitContentFiltered = 2,  // "track is marked as explicit, which client setting forbids"
};

// Unavailable, with the reason as its cause; `duration` is read for
// InvalidDuration only.
Error audio_item_error(AudioItemError reason, std::int32_t duration = 0);

}  // namespace qs
