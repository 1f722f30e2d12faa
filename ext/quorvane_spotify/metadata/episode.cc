/*
 * Converts a decoded episode message into an Episode record. The gid, publish time and
 * availability windows are the only fallible steps, and they run first. Every other field is then
 * copied or converted without failing.
 */
#include "metadata/episode.h"

#include <utility>

#include "metadata/list_conversion.h"
#include "metadata/message_date.h"

namespace qs {

Result<Episode> Episode::parse(const Message& message, const SpotifyUri&) {
  auto id = QS_TRY(uri_from_gid(SpotifyUriKind::kEpisode, message));
  const Date publish_time = QS_TRY(date_from_message(message.publish_time()));
  auto availability = QS_TRY(try_convert_list(message.availability(), Availability::from_message));
  // The type is read as a full 32-bit value and filtered before it is narrowed: 257 would truncate
  // to 1 in a uint8_t, but here it becomes 0.
  const std::int32_t type = message.type_();
  return Episode{
      .id = std::move(id),
      .name = message.name(),
      .duration = message.duration(),
      .audio = AudioFiles::from_messages(message.audio()),
      .description = message.description(),
      .number = message.number(),
      .publish_time = publish_time,
      .covers = images_from_group(message.cover_image()),
      .language = message.language(),
      .is_explicit = message.explicit_(),
      .show_name = message.show().name(),
      .videos = video_files(message.video()),
      .video_previews = video_files(message.video_preview()),
      .audio_previews = AudioFiles::from_messages(message.audio_preview()),
      .restrictions = convert_list(message.restriction(), Restriction::from_message),
      .freeze_frames = images_from_group(message.freeze_frame()),
      .keywords = copy_texts(message.keyword()),
      .allow_background_playback = message.allow_background_playback(),
      .availability = std::move(availability),
      .external_url = message.external_url(),
      .episode_type = static_cast<std::uint8_t>(type == 1 || type == 2 ? type : 0),
      .has_music_and_talk = message.music_and_talk(),
      .content_ratings = convert_list(message.content_rating(), ContentRating::from_message),
      .is_audiobook_chapter = message.is_audiobook_chapter(),
  };
}

}  // namespace qs
