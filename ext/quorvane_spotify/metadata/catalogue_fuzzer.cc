// Decodes any bytes as one catalogue message (chosen by the first byte),
// prints its trace form and runs every conversion of this layer on it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/logging.h"
#include "extended_metadata.pb.h"
#include "metadata.pb.h"
#include "metadata/audio_file.h"
#include "metadata/list_conversion.h"
#include "metadata/message_date.h"
#include "metadata/metadata.h"
#include "metadata/restriction.h"
#include "metadata/sub_records.h"
#include "playlist.pb.h"

namespace qs {
namespace {

// Trace lines are formatted and dropped, so the formatting is fuzzed too.
class DiscardingSink final : public LogSink {
 public:
  // Drops every line, so only the formatting work runs.
  void write(LogLevel, std::string_view, std::string_view) override {}
};

// Runs the availability decision for one fixed user at one fixed time. It runs only when every
// availability window converted; restrictions always convert.
void decide(const std::vector<Restriction>& restrictions, const Result<std::vector<Availability>>& availability) {
  // Static, so the user and the time are built once per process rather than once per input.
  static const UserData user{"SE", "fuzzer", {{"catalogue", "premium"}}};
  static const Date now = *Date::from_unix_ms(1'700'000'000'000);
  if (availability) (void)available_for_user(user, *availability, restrictions, now);
}

// The result of each conversion is discarded; only running it on the decoded message matters.
void convert(const meta::Track& track) {
  decide(convert_list(track.restriction(), &Restriction::from_message),
         try_convert_list(track.availability(), &Availability::from_message));
  (void)AudioFiles::from_messages(track.file());
  (void)AudioFiles::from_messages(track.preview());
  (void)try_convert_list(track.sale_period(), &SalePeriod::from_message);
  (void)convert_list(track.external_id(), &ExternalId::from_message);
  (void)convert_list(track.content_rating(), &ContentRating::from_message);
  (void)try_convert_list(track.artist_with_role(), &ArtistWithRole::from_message);
  (void)uris_from_gids(SpotifyUriKind::kTrack, track.alternative());
}

// The cover template here holds {file_id} once, while the episode's template holds it twice.
void convert(const meta::Album& album) {
  (void)date_from_message(album.date());
  (void)cover_images(images_from_group(album.cover_group()), "https://images.test/{file_id}");
  (void)convert_list(album.copyright(), &Copyright::from_message);
  (void)try_convert_list(album.sale_period(), &SalePeriod::from_message);
  decide(convert_list(album.restriction(), &Restriction::from_message),
         try_convert_list(album.availability(), &Availability::from_message));
  (void)uris_from_gids(SpotifyUriKind::kAlbum, album.related());
}

// Artist conversions include no availability decision.
void convert(const meta::Artist& artist) {
  (void)try_convert_list(artist.top_track(), &TopTracks::from_message);
  (void)try_convert_list(artist.album_group(), &AlbumGroup::from_message);
  (void)convert_list(artist.biography(), &Biography::from_message);
  (void)try_convert_list(artist.activity_period(), &ActivityPeriod::from_message);
  (void)convert_list(artist.portrait(), &Image::from_message);
  (void)images_from_group(artist.portrait_group());
}

void convert(const meta::Episode& episode) {
  (void)date_from_message(episode.publish_time());
  (void)AudioFiles::from_messages(episode.audio());
  (void)video_files(episode.video());
  (void)cover_images(images_from_group(episode.cover_image()), "{file_id}{file_id}");
  decide(convert_list(episode.restriction(), &Restriction::from_message),
         try_convert_list(episode.availability(), &Availability::from_message));
}

void convert(const meta::Show& show) {
  (void)uris_from_gids(SpotifyUriKind::kEpisode, show.episode());
  (void)convert_list(show.copyright(), &Copyright::from_message);
  decide(convert_list(show.restriction(), &Restriction::from_message),
         try_convert_list(show.availability(), &Availability::from_message));
}

// Nothing is converted for this message; only its decoding is fuzzed.
void convert(const meta::SelectedListContent&) {}
// Declared before fuzz so that fuzz's call to convert finds this overload, and defined after fuzz
// because it calls fuzz<meta::Track>.
void convert(const meta::MetadataBatchAnswer& answer);

// One template serves every message type: it decodes the payload, then runs the convert overload
// for that type.
template <typename Message>
void fuzz(const std::string& payload) {
  Message message;
  if (decode_record(payload, message)) convert(message);
}

// The payload of the last entry, as the service API client hands it on.
void convert(const meta::MetadataBatchAnswer& answer) {
  // Both the entry list and the last entry's data list must be non-empty before rbegin is
  // dereferenced.
  if (answer.extended_metadata().empty() || answer.extended_metadata().rbegin()->extension_data().empty()) return;
  const auto& data = *answer.extended_metadata().rbegin()->extension_data().rbegin();
  // The nested bytes get a second decode as a track, so a batch answer also reaches the track
  // conversions.
  if (data.has_data()) fuzz<meta::Track>(data.data().value());
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qs::DiscardingSink sink;
  // The comma expression installs the sink on the first call only, because a static initializer
  // runs once.
  static const bool installed = (qs::set_log_sink(&sink), true);
  (void)installed;
  // An empty input has no selector byte.
  if (size == 0) return 0;
  const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte picks the message type. For example, 0x09 gives 9 % 7 = 2, an artist, and a
  // remainder of 6 selects the batch answer.
  switch (data[0] % 7) {
    case 0: qs::fuzz<qs::meta::Track>(payload); break;
    case 1: qs::fuzz<qs::meta::Album>(payload); break;
    case 2: qs::fuzz<qs::meta::Artist>(payload); break;
    case 3: qs::fuzz<qs::meta::Episode>(payload); break;
    case 4: qs::fuzz<qs::meta::Show>(payload); break;
    case 5: qs::fuzz<qs::meta::SelectedListContent>(payload); break;
    default: qs::fuzz<qs::meta::MetadataBatchAnswer>(payload); break;
  }
  return 0;
}
