/*
 * Converts a decoded playlist message into a Playlist, moving its texts and nested item lists out
 * of the message. Sub-messages that may be absent go through convert_sub_message or optional_diff.
 * Local helpers normalise timestamps and geoblock values. tracks() compares the item count with
 * the declared length when it is read, not during parsing.
 */
#include "metadata/playlist.h"

#include <utility>

#include "base/logging.h"
#include "metadata/list_conversion.h"

namespace qs {
namespace {

constexpr const char* kPlaylistLogTarget = "brackmoor_metadata::playlist::list";

// Milliseconds reach this only in the year 2264; the service has sent
// microseconds in this field.
constexpr std::int64_t kLargestMilliseconds = 9295169800000;

Result<Date> playlist_timestamp(std::int64_t value) {
  if (value > kLargestMilliseconds) {
    QS_LOG_WARN(kPlaylistLogTarget, "timestamp is very large; assuming it's in microseconds");
    // For example, 9295169800001 becomes 9295169800 ms; integer division drops the sub-millisecond
    // part.
    value /= 1000;
  }
  return Date::from_unix_ms(value);
}

Result<std::optional<Diff>> optional_diff(meta::Diff* set_diff) {
  // An absent diff yields no value rather than an empty Diff, which would fail on its empty
  // revisions.
  if (set_diff == nullptr) return std::nullopt;
  return QS_TRY(Diff::from_message(std::move(*set_diff)));
}

GeoblockBlockingType geoblock_from_wire(std::int32_t value) {
  // For example, 2 becomes kDescription, while -1 or 4 becomes kUnspecified, so no wire value is
  // cast to an unnamed enumerator.
  return value >= 0 && value <= 3 ? static_cast<GeoblockBlockingType>(value) : GeoblockBlockingType::kUnspecified;
}

}  // namespace

Result<Playlist> Playlist::parse(Message&& message, const SpotifyUri& uri) {
  // The QS_TRY steps below run in the failure order documented on parse. The first error stops the
  // parse.
  if (uri.kind() != SpotifyUriKind::kPlaylist) return fail(Error(ErrorKind::kInvalidArgument, "playlist_uri"));
  const SpotifyId playlist_id = QS_TRY(uri.spotify_id());
  const Date timestamp = QS_TRY(playlist_timestamp(message.timestamp()));
  auto contents = QS_TRY(
      convert_sub_message(message.has_contents() ? message.mutable_contents() : nullptr, ListItems::from_message));
  auto diff = QS_TRY(optional_diff(message.has_diff() ? message.mutable_diff() : nullptr));
  auto sync_result = QS_TRY(optional_diff(message.has_sync_result() ? message.mutable_sync_result() : nullptr));
  // Passed as an lvalue, so try_convert_list hands each revision on as const and its bytes are
  // viewed, not moved.
  auto resulting_revisions = QS_TRY(try_convert_list(
      message.resulting_revisions(), [](const std::string& bytes) { return SpotifyId::from_raw(std::string_view(bytes)); }));
  std::vector<GeoblockBlockingType> geoblocks;
  geoblocks.reserve(static_cast<std::size_t>(message.geoblock_size()));
  for (const std::int32_t value : message.geoblock()) geoblocks.push_back(geoblock_from_wire(value));
  // The revision and owner name are moved out only here, after every fallible step has succeeded.
  return Playlist{
      .timestamp = timestamp,
      .revision = message.has_revision() ? std::move(*message.mutable_revision()) : std::string(),
      .length = message.length(),
      .attributes = ListAttributes::from_message(message.attributes()),
      .contents = std::move(contents),
      .diff = std::move(diff),
      .sync_result = std::move(sync_result),
      .resulting_revisions = std::move(resulting_revisions),
      .multiple_heads = message.multiple_heads(),
      .up_to_date = message.up_to_date(),
      .nonces = {message.nonces().begin(), message.nonces().end()},
      .capabilities = Capabilities::from_message(message.capabilities()),
      .abuse_reporting_enabled = message.abuse_reporting_enabled(),
      .geoblock = std::move(geoblocks),
      .id = SpotifyUri::with_id(SpotifyUriKind::kPlaylist, playlist_id,
                                message.has_owner_username() ? std::move(*message.mutable_owner_username())
                                                             : std::string()),
  };
}

std::span<const Item> Playlist::tracks() const {
  const std::span<const Item> items = contents.items;
  // The size is widened to int64 for a signed comparison with the int32 length, so a negative
  // length never matches.
  if (static_cast<std::int64_t>(items.size()) != length) {
    QS_LOG_WARN(kPlaylistLogTarget, "Got {} tracks, but the list should contain {} tracks.", items.size(), length);
  }
  // The items are returned even when the counts disagree; only a warning marks it.
  return items;
}

}  // namespace qs
