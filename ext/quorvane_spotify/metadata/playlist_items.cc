/*
 * Converts playlist content messages into the records declared in playlist_items.h. Capabilities,
 * picture sizes, list attributes and meta items are read from const messages and copy their texts.
 * Item attributes, items and ListItems take their message by rvalue and move its texts out, so the
 * caller must not rely on those strings afterwards. Times go through Date::from_unix_ms, and its
 * failure fails the enclosing record. ListItems converts all items before any meta item, so an
 * item error is reported first.
 */
#include "metadata/playlist_items.h"

#include <utility>

#include "metadata/list_conversion.h"

namespace qs {
namespace {

// Values 0..4 are cast to themselves because the enum's values equal their wire numbers. For
// example, 7 or -1 reads kUnknown.
PermissionLevel permission_level(std::int32_t value) {
  return value >= 0 && value <= 4 ? static_cast<PermissionLevel>(value) : PermissionLevel::kUnknown;
}

// The map is built pair by pair, so a repeated key takes the later value: (a,1) then (a,2) gives
// {a: 2}.
FormatAttributes format_attribute_map(const google::protobuf::RepeatedPtrField<meta::FormatListAttribute>& pairs) {
  FormatAttributes attributes;
  for (const meta::FormatListAttribute& pair : pairs) attributes[pair.key()] = pair.value();
  return attributes;
}

}  // namespace

Capabilities Capabilities::from_message(const meta::Capabilities& message) {
  std::vector<PermissionLevel> levels;
  // Each wire level yields exactly one entry, unknown ones included, so the wire count is the
  // final size.
  levels.reserve(static_cast<std::size_t>(message.grantable_level_size()));
  for (const std::int32_t level : message.grantable_level()) levels.push_back(permission_level(level));
  return {
      .can_view = message.can_view(),
      .can_administrate_permissions = message.can_administrate_permissions(),
      .grantable_level = std::move(levels),
      .can_edit_metadata = message.can_edit_metadata(),
      .can_edit_items = message.can_edit_items(),
      .can_cancel_membership = message.can_cancel_membership(),
  };
}

PictureSize PictureSize::from_message(const meta::PictureSize& message) {
  return {.target_name = message.target_name(), .url = message.url()};
}

// Only the listed fields are read. Fields such as sequence_context_template are left out of the
// record.
ListAttributes ListAttributes::from_message(const meta::ListAttributes& message) {
  return {
      .name = message.name(),
      .description = message.description(),
      .picture = message.picture(),
      .collaborative = message.collaborative(),
      .pl3_version = message.pl3_version(),
      .deleted_by_owner = message.deleted_by_owner(),
      .client_id = message.client_id(),
      .format = message.format(),
      .format_attributes = format_attribute_map(message.format_attributes()),
      .picture_size = convert_list(message.picture_size(), PictureSize::from_message),
  };
}

Result<ItemAttributes> ItemAttributes::from_message(meta::ItemAttributes&& message) {
  // Both times are checked before any text is moved, so a failing time leaves the message's texts
  // in place.
  const Date timestamp = QS_TRY(Date::from_unix_ms(message.timestamp()));
  const Date seen_at = QS_TRY(Date::from_unix_ms(message.seen_at()));
  // An unset text is not asked for mutably, which would allocate it.
  return ItemAttributes{
      .added_by = message.has_added_by() ? std::move(*message.mutable_added_by()) : std::string(),
      .timestamp = timestamp,
      .seen_at = seen_at,
      .is_public = message.public_(),
      .format_attributes = format_attribute_map(message.format_attributes()),
      .item_id = message.has_item_id() ? std::move(*message.mutable_item_id()) : std::string(),
  };
}

Result<Item> Item::from_message(meta::Item&& message) {
  // Unwrapped by hand, as in try_convert_list: a playlist holds thousands of
  // items, and every move through an unwrapping temporary is a large share of
  // their conversion. An absent URI reads as the empty text, as
  // SpotifyUri::from_uri_field takes it, without an optional in memory.
  auto uri = SpotifyUri::from_uri(message.uri());
  // The error is moved out of the failed result and passed on.
  if (!uri) return fail(std::move(uri).error());
  // An absent attributes message is passed as null instead of being created through
  // mutable_attributes.
  auto attributes = convert_sub_message(message.has_attributes() ? message.mutable_attributes() : nullptr,
                                        ItemAttributes::from_message);
  if (!attributes) return fail(std::move(attributes).error());
  // The URI is checked before the attributes, so a bad URI is the error reported even when the
  // times are also out of range.
  return Item{.uri = std::move(*uri), .attributes = std::move(*attributes)};
}

Result<MetaItem> MetaItem::from_message(const meta::MetaItem& message) {
  // optional_bytes is given the revision together with whether it was set. A revision that is not
  // 16 bytes fails here, before the time is read.
  auto revision = QS_TRY(SpotifyUri::from_meta_item(optional_bytes(message.has_revision(), message.revision())));
  // Meta item times are milliseconds, with no microsecond correction.
  const Date timestamp = QS_TRY(Date::from_unix_ms(message.timestamp()));
  return MetaItem{
      .revision = std::move(revision),
      .attributes = ListAttributes::from_message(message.attributes()),
      .length = message.length(),
      .timestamp = timestamp,
      .owner_username = message.owner_username(),
      .abuse_reporting_enabled = message.abuse_reporting_enabled(),
      .capabilities = Capabilities::from_message(message.capabilities()),
  };
}

Result<ListItems> ListItems::from_message(meta::ListItems&& message) {
  // Items are moved out of the message's own list, which is left with moved-from entries. Meta
  // items are then read from their const list.
  auto items = QS_TRY(try_convert_list(std::move(*message.mutable_items()), Item::from_message));
  auto meta_items = QS_TRY(try_convert_list(message.meta_items(), MetaItem::from_message));
  return ListItems{
      .pos = message.pos(),
      .truncated = message.truncated(),
      .items = std::move(items),
      .meta_items = std::move(meta_items),
  };
}

}  // namespace qs
