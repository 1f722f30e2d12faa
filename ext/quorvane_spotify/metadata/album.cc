/*
 * Builds Album and Disc records from decoded metadata messages: gids become URIs, nested messages
 * become sub-records, and the album type is checked against the 32-bit range. Each QS_TRY step
 * ends the parse with that step's error, so the order of the steps decides which error a message
 * with several bad fields gives. The type is checked first, before any field.
 */
#include "metadata/album.h"

#include <limits>
#include <utility>

#include "metadata/list_conversion.h"
#include "metadata/message_date.h"

namespace qs {
namespace {

// The schema keeps the type as 64 bits so that a value the service could not
// have meant is seen rather than truncated.
Result<AlbumType> album_type_from_wire(const meta::Album& message) {
  // type_ is read as 64 bits. A value outside the int32 range fails with FailedPrecondition; a
  // value inside it but outside 1..6 becomes kAlbum. For example 0, 7 and -1 give kAlbum, 2 gives
  // kSingle, and 1 << 33 fails.
  const std::int64_t value = message.type_();
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return fail(Error(ErrorKind::kFailedPrecondition, "album type does not fit in 32 bits"));
  }
  if (value < 1 || value > 6) return AlbumType::kAlbum;
  // The values 1 to 6 are exactly the enumerators, so the cast always lands on a named value.
  return static_cast<AlbumType>(value);
}

}  // namespace

Result<Disc> Disc::parse(const meta::Disc& message) {
  auto tracks = QS_TRY(uris_from_gids(SpotifyUriKind::kTrack, message.track()));
  return Disc{.number = message.number(), .name = message.name(), .tracks = std::move(tracks)};
}

Result<Album> Album::parse(const Message& message, const SpotifyUri& uri) {
  // A type beyond 32 bits stands for a message that does not decode, so it
  // fails before any field does.
  const AlbumType type = QS_TRY(album_type_from_wire(message));
  auto id = QS_TRY(uri_from_gid(SpotifyUriKind::kAlbum, message));
  // Each artist is parsed into a full record by Artist::parse, which is handed the album's uri.
  auto artists = QS_TRY(try_convert_list(message.artist(), [&uri](const meta::Artist& artist) {
    return Artist::parse(artist, uri);
  }));
  auto date = QS_TRY(date_from_message(message.date()));
  auto discs = QS_TRY(try_convert_list(message.disc(), Disc::parse));
  auto related = QS_TRY(uris_from_gids(SpotifyUriKind::kAlbum, message.related()));
  auto sale_periods = QS_TRY(try_convert_list(message.sale_period(), SalePeriod::from_message));
  auto availability = QS_TRY(try_convert_list(message.availability(), Availability::from_message));
  // Only cover_group is read; the message's plain cover list is ignored. covers is copied into
  // cover_group before it is moved into the record, so the two fields hold the same images.
  auto covers = images_from_group(message.cover_group());
  auto cover_group = covers;
  // The lists filled by convert_list, and the reviews copied by copy_texts, have no failure path;
  // only the QS_TRY steps above can fail the parse.
  return Album{
      .id = std::move(id),
      .name = message.name(),
      .artists = std::move(artists),
      .album_type = type,
      .label = message.label(),
      .date = date,
      .popularity = message.popularity(),
      .covers = std::move(covers),
      .external_ids = convert_list(message.external_id(), ExternalId::from_message),
      .discs = std::move(discs),
      .reviews = copy_texts(message.review()),
      .copyrights = convert_list(message.copyright(), Copyright::from_message),
      .restrictions = convert_list(message.restriction(), Restriction::from_message),
      .related = std::move(related),
      .sale_periods = std::move(sale_periods),
      .cover_group = std::move(cover_group),
      .original_title = message.original_title(),
      .version_title = message.version_title(),
      .type_str = message.type_str(),
      .availability = std::move(availability),
  };
}

}  // namespace qs
