// A podcast episode or audiobook chapter of the catalogue: what the player
// plays and shows of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "metadata.pb.h"
#include "metadata/audio_file.h"
#include "metadata/metadata.h"
#include "metadata/restriction.h"
#include "metadata/sub_records.h"
#include "session/ids/date.h"
#include "session/ids/spotify_id.h"
#include "session/ids/spotify_uri.h"

namespace qs {

struct Episode {
  using Message = meta::Episode;
  static constexpr RecordRequest kRequest = kEpisodeRequest;

  SpotifyUri id;
  std::string name;
  std::int32_t duration = 0;  // milliseconds
  AudioFiles audio;
  std::string description;
  std::int32_t number = 0;
  Date publish_time;  // an absent date is 0000-01-01 00:00 UTC
  std::vector<Image> covers;
  std::string language;
  bool is_explicit = false;
  std::string show_name;  // nothing else of the embedded show is read
  std::vector<FileId> videos;
  std::vector<FileId> video_previews;
  AudioFiles audio_previews;
  std::vector<Restriction> restrictions;
  std::vector<Image> freeze_frames;
  std::vector<std::string> keywords;
  bool allow_background_playback = false;
  std::vector<Availability> availability;
  std::string external_url;
  std::uint8_t episode_type = 0;  // the service's 1 and 2 are kept, anything else is 0
  bool has_music_and_talk = false;
  std::vector<ContentRating> content_ratings;
  bool is_audiobook_chapter = false;

  // Fails, in this order, on an invalid gid, publish time or availability
  // window. The URI is not read.
  static Result<Episode> parse(const Message& message, const SpotifyUri& uri);
  bool operator==(const Episode&) const = default;
};
static_assert(MetadataRecord<Episode>);

}  // namespace qs
