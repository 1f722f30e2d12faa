// A playlist as the service sends it: attributes, items, the changes since
// an earlier revision, and the user's capabilities on it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "metadata/metadata.h"
#include "metadata/playlist_changes.h"
#include "metadata/playlist_items.h"
#include "playlist.pb.h"
#include "session/ids/date.h"
#include "session/ids/spotify_id.h"
#include "session/ids/spotify_uri.h"

namespace qs {

// Values 0..3 kept; anything else reads kUnspecified.
enum class GeoblockBlockingType : std::uint8_t {
  kUnspecified = 0,
  kTitle = 1,
  kDescription = 2,
  kImage = 3,
};

struct Playlist {
  using Message = meta::SelectedListContent;
  static constexpr RecordRequest kRequest = kPlaylistRequest;

  Date timestamp;
  std::string revision;  // bytes
  std::int32_t length = 0;
  ListAttributes attributes;
  ListItems contents;
  std::optional<Diff> diff;
  std::optional<Diff> sync_result;
  std::vector<SpotifyId> resulting_revisions;
  bool multiple_heads = false;
  bool up_to_date = false;
  std::vector<std::int64_t> nonces;
  Capabilities capabilities;
  bool abuse_reporting_enabled = false;
  std::vector<GeoblockBlockingType> geoblock;
  SpotifyUri id;  // the requested URI with the owner's name as its user part

  // Fails, in this order: `uri` not a playlist (InvalidArgument
  // "playlist_uri", before the message is read), the timestamp out of range,
  // the contents, the diff, the sync result, a resulting revision that is
  // not 16 bytes. A timestamp above 9295169800000 is taken as microseconds,
  // with a warning. Moves the texts out of `message`: a playlist's thousands
  // of items would otherwise each be copied and freed with it.
  static Result<Playlist> parse(Message&& message, const SpotifyUri& uri);

  // The items of `contents`. Logs a warning when their number differs from
  // `length`.
  std::span<const Item> tracks() const;

  bool operator==(const Playlist&) const = default;
};
static_assert(MetadataRecord<Playlist>);

}  // namespace qs
