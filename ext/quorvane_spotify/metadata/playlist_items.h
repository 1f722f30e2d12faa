// What a playlist holds: its attributes, its items (track and episode URIs
// with who added them and when), the meta items of nested playlists, and the
// capabilities the signed-in user has on it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "playlist.pb.h"
#include "session/ids/date.h"
#include "session/ids/spotify_uri.h"

namespace qs {

// Values 0..4 kept; anything else reads kUnknown.
enum class PermissionLevel : std::uint8_t {
  kUnknown = 0,
  kBlocked = 1,
  kViewer = 2,
  kContributor = 3,
  kMadeFor = 4,
};

struct Capabilities {
  bool can_view = false;
  bool can_administrate_permissions = false;
  std::vector<PermissionLevel> grantable_level;
  bool can_edit_metadata = false;
  bool can_edit_items = false;
  bool can_cancel_membership = false;

  static Capabilities from_message(const meta::Capabilities& message);
  bool operator==(const Capabilities&) const = default;
};

// Key to value; of two pairs with one key the later wins.
using FormatAttributes = std::unordered_map<std::string, std::string>;

struct PictureSize {
  std::string target_name;
  std::string url;

  static PictureSize from_message(const meta::PictureSize& message);
  bool operator==(const PictureSize&) const = default;
};

struct ListAttributes {
  std::string name;
  std::string description;
  std::string picture;  // bytes
  bool collaborative = false;
  std::string pl3_version;
  bool deleted_by_owner = false;
  std::string client_id;
  std::string format;
  FormatAttributes format_attributes;
  std::vector<PictureSize> picture_size;

  static ListAttributes from_message(const meta::ListAttributes& message);
  bool operator==(const ListAttributes&) const = default;
};

struct ItemAttributes {
  std::string added_by;
  Date timestamp;  // from milliseconds since the epoch, never corrected for microseconds
  Date seen_at;
  bool is_public = false;
  FormatAttributes format_attributes;
  std::string item_id;  // bytes

  // Fails on a time outside the years -9999..9999: OutOfRange "timestamp was
  // not in range". Moves the texts out of `message`.
  static Result<ItemAttributes> from_message(meta::ItemAttributes&& message);
  bool operator==(const ItemAttributes&) const = default;
};

struct Item {
  SpotifyUri uri;
  ItemAttributes attributes;

  // Fails on a URI that does not parse (an absent one included) or on its
  // attributes. Moves the texts out of `message`.
  static Result<Item> from_message(meta::Item&& message);
  bool operator==(const Item&) const = default;
};

struct MetaItem {
  SpotifyUri revision;  // the unknown kind "MetaItem" with the revision's base62 text
  ListAttributes attributes;
  std::int32_t length = 0;
  Date timestamp;  // milliseconds, as an item's
  std::string owner_username;
  bool abuse_reporting_enabled = false;
  Capabilities capabilities;

  // Fails on a revision that is not 16 bytes or a time out of range.
  static Result<MetaItem> from_message(const meta::MetaItem& message);
  bool operator==(const MetaItem&) const = default;
};

struct ListItems {
  std::int32_t pos = 0;
  bool truncated = false;
  std::vector<Item> items;
  std::vector<MetaItem> meta_items;

  // Fails on the first failing item, then on the first failing meta item.
  // Moves the items' texts out of `message`.
  static Result<ListItems> from_message(meta::ListItems&& message);
  bool operator==(const ListItems&) const = default;
};

}  // namespace qs
