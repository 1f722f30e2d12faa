/*
 * Converts a decoded artist message into an Artist record. Every fallible list (top tracks, the
 * four album groups, activity periods, related artists, sale periods, availability) goes through
 * QS_TRY first, so the record is built only once all of them have succeeded. The infallible lists
 * and plain fields are filled in while the record is built. Related artists go through
 * Artist::parse again, so each nested artist is checked in the same way.
 */
#include "metadata/artist.h"

#include <utility>

#include "metadata/list_conversion.h"

namespace qs {
namespace {

// The four album-group lists share this one conversion, which fails as soon as one of its groups
// fails.
Result<std::vector<AlbumGroup>> album_groups(const google::protobuf::RepeatedPtrField<meta::AlbumGroup>& groups) {
  return try_convert_list(groups, AlbumGroup::from_message);
}

}  // namespace

Result<Artist> Artist::parse(const Message& message, const SpotifyUri& uri) {
  auto id = QS_TRY(uri_from_gid(SpotifyUriKind::kArtist, message));
  auto top_tracks = QS_TRY(try_convert_list(message.top_track(), TopTracks::from_message));
  auto albums = QS_TRY(album_groups(message.album_group()));
  auto singles = QS_TRY(album_groups(message.single_group()));
  auto compilations = QS_TRY(album_groups(message.compilation_group()));
  auto appears_on_albums = QS_TRY(album_groups(message.appears_on_group()));
  auto activity_periods = QS_TRY(try_convert_list(message.activity_period(), ActivityPeriod::from_message));
  // The same uri is handed down unchanged to every nested parse.
  auto related = QS_TRY(try_convert_list(message.related(), [&uri](const meta::Artist& artist) {
    return Artist::parse(artist, uri);
  }));
  auto sale_periods = QS_TRY(try_convert_list(message.sale_period(), SalePeriod::from_message));
  auto availability = QS_TRY(try_convert_list(message.availability(), Availability::from_message));
  return Artist{
      .id = std::move(id),
      .name = message.name(),
      .popularity = message.popularity(),
      .top_tracks = std::move(top_tracks),
      .albums = std::move(albums),
      .singles = std::move(singles),
      .compilations = std::move(compilations),
      .appears_on_albums = std::move(appears_on_albums),
      .external_ids = convert_list(message.external_id(), ExternalId::from_message),
      .portraits = convert_list(message.portrait(), Image::from_message),
      .biographies = convert_list(message.biography(), Biography::from_message),
      .activity_periods = std::move(activity_periods),
      .restrictions = convert_list(message.restriction(), Restriction::from_message),
      .related = std::move(related),
      .is_portrait_album_cover = message.is_portrait_album_cover(),
      .portrait_group = images_from_group(message.portrait_group()),
      .sale_periods = std::move(sale_periods),
      .availability = std::move(availability),
  };
}

}  // namespace qs
