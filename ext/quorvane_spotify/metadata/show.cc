/*
 * Builds a show record from its decoded message. The gid, episode gids, availability windows and
 * trailer text are converted in that order through fallible steps, and the first error returns at
 * once. The remaining fields are copied or mapped with fallbacks that cannot fail. The requested
 * URI is accepted but not used.
 */
#include "metadata/show.h"

#include <utility>

#include "metadata/list_conversion.h"

namespace qs {
namespace {

MediaType media_type_from_wire(std::int32_t value) {
  // 1 and 2 keep their value; 0, 3 and every other value read kMixed.
  return value == 1 || value == 2 ? static_cast<MediaType>(value) : MediaType::kMixed;
}

ConsumptionOrder consumption_order_from_wire(std::int32_t value) {
  // 2 and 3 keep their value; 0, 1 and every other value read kSequential.
  return value == 2 || value == 3 ? static_cast<ConsumptionOrder>(value) : ConsumptionOrder::kSequential;
}

Result<std::optional<SpotifyUri>> trailer_from_text(const std::string& text) {
  // An empty trailer means none, not a parse error.
  if (text.empty()) return std::nullopt;
  return QS_TRY(SpotifyUri::from_uri(text));
}

}  // namespace

// All fallible conversions run before the record is assembled, so a failure leaves no partial
// Show.
Result<Show> Show::parse(const Message& message, const SpotifyUri&) {
  auto id = QS_TRY(uri_from_gid(SpotifyUriKind::kShow, message));
  auto episodes = QS_TRY(uris_from_gids(SpotifyUriKind::kEpisode, message.episode()));
  auto availability = QS_TRY(try_convert_list(message.availability(), Availability::from_message));
  auto trailer = QS_TRY(trailer_from_text(message.trailer_uri()));
  return Show{
      .id = std::move(id),
      .name = message.name(),
      .description = message.description(),
      .publisher = message.publisher(),
      .language = message.language(),
      .is_explicit = message.explicit_(),
      .covers = images_from_group(message.cover_image()),
      .episodes = std::move(episodes),
      .copyrights = convert_list(message.copyright(), Copyright::from_message),
      .restrictions = convert_list(message.restriction(), Restriction::from_message),
      .keywords = copy_texts(message.keyword()),
      .media_type = media_type_from_wire(message.media_type()),
      .consumption_order = consumption_order_from_wire(message.consumption_order()),
      .availability = std::move(availability),
      .trailer_uri = std::move(trailer),
      .has_music_and_talk = message.music_and_talk(),
      .is_audiobook = message.is_audiobook(),
  };
}

}  // namespace qs
