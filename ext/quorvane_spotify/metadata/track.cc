/*
 * Turns a track message into a Track record, including its full album and artist records, checking
 * and converting each field. licensor_uuid keeps the licensor's uuid only when it is exactly 16
 * bytes. Track::parse runs every fallible conversion one after another with QS_TRY, so the first
 * failing field, in that fixed order, decides the error. The conversions that cannot fail are done
 * inside the final aggregate.
 */
#include "metadata/track.h"

#include <algorithm>
#include <utility>

#include "metadata/list_conversion.h"

namespace qs {
namespace {

std::array<std::uint8_t, 16> licensor_uuid(const meta::Track& message) {
  std::array<std::uint8_t, 16> uuid{};
  const std::string& bytes = message.licensor().uuid();
  // Any other length, for example 15 or 17 bytes or an absent licensor, leaves the array all zero
  // instead of copying part of it.
  if (bytes.size() == uuid.size()) std::copy(bytes.begin(), bytes.end(), uuid.begin());
  return uuid;
}

}  // namespace

Result<Track> Track::parse(const Message& message, const SpotifyUri& uri) {
  // The fallible steps run in this order, which is the order the tests expect errors in. Moving
  // one changes which error a message with several faults reports.
  auto id = QS_TRY(uri_from_gid(SpotifyUriKind::kTrack, message));
  // Reads message.album() even when it is absent. The default album message then fails to parse,
  // so a track without an album is rejected.
  auto album = QS_TRY(Album::parse(message.album(), uri));
  // The same uri is passed on to each nested Artist::parse, as it is to Album::parse.
  auto artists = QS_TRY(try_convert_list(message.artist(), [&uri](const meta::Artist& artist) {
    return Artist::parse(artist, uri);
  }));
  // Alternatives are turned into URIs from their gids alone. Their other fields, the album
  // included, are never parsed.
  auto alternatives = QS_TRY(uris_from_gids(SpotifyUriKind::kTrack, message.alternative()));
  auto sale_periods = QS_TRY(try_convert_list(message.sale_period(), SalePeriod::from_message));
  // The wire value is milliseconds since the epoch. An absent value is 0 and gives the epoch.
  // Values outside Date's range fail with OutOfRange.
  const Date earliest_live_timestamp = QS_TRY(Date::from_unix_ms(message.earliest_live_timestamp()));
  auto availability = QS_TRY(try_convert_list(message.availability(), Availability::from_message));
  auto artists_with_role = QS_TRY(try_convert_list(message.artist_with_role(), ArtistWithRole::from_message));
  // Everything left in this aggregate cannot fail. Designated initializers must follow the member
  // order in the header.
  return Track{
      .id = std::move(id),
      .name = message.name(),
      .album = std::move(album),
      .artists = std::move(artists),
      .number = message.number(),
      .disc_number = message.disc_number(),
      .duration = message.duration(),
      .popularity = message.popularity(),
      .is_explicit = message.explicit_(),
      .external_ids = convert_list(message.external_id(), ExternalId::from_message),
      .restrictions = convert_list(message.restriction(), Restriction::from_message),
      .files = AudioFiles::from_messages(message.file()),
      .alternatives = std::move(alternatives),
      .sale_periods = std::move(sale_periods),
      .previews = AudioFiles::from_messages(message.preview()),
      .tags = copy_texts(message.tags()),
      .earliest_live_timestamp = earliest_live_timestamp,
      .has_lyrics = message.has_lyrics(),
      .availability = std::move(availability),
      .licensor = licensor_uuid(message),
      .language_of_performance = copy_texts(message.language_of_performance()),
      .content_ratings = convert_list(message.content_rating(), ContentRating::from_message),
      .original_title = message.original_title(),
      .version_title = message.version_title(),
      .artists_with_role = std::move(artists_with_role),
  };
}

}  // namespace qs
