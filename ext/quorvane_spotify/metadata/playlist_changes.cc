/*
 * Converts the playlist change messages into records, from Diff down through its operations,
 * attribute updates and items. Conversions that can fail take their message by rvalue and move
 * nested item lists and sub-messages out through try_convert_list and convert_sub_message. Those
 * with nothing to fail or move take a const message. Wire enum values outside the named ranges map
 * to an unknown kind instead of being cast. A failure anywhere below a Diff, such as a revision
 * that is not a valid id, fails the whole Diff and leaves no partial result.
 */
#include "metadata/playlist_changes.h"

#include <utility>

#include "metadata/list_conversion.h"

namespace qs {
namespace {

OpKind op_kind(std::int32_t value) {
  // For example, 5 is kept, while 1 or 8 becomes kKindUnknown.
  return value >= 2 && value <= 7 ? static_cast<OpKind>(value) : OpKind::kKindUnknown;
}

ItemAttributeKind item_attribute_kind(std::int32_t value) {
  // The named values form two runs with a gap, so 3..8, negatives and 17 or more all map to
  // kItemUnknown.
  const bool named = (value >= 0 && value <= 2) || (value >= 9 && value <= 16);
  return named ? static_cast<ItemAttributeKind>(value) : ItemAttributeKind::kItemUnknown;
}

ListAttributeKind list_attribute_kind(std::int32_t value) {
  // Again two runs: 0..6 and 10..15 are kept, while 7..9 read kListUnknown.
  const bool named = (value >= 0 && value <= 6) || (value >= 10 && value <= 15);
  return named ? static_cast<ListAttributeKind>(value) : ListAttributeKind::kListUnknown;
}

template <typename Kind>
std::vector<Kind> kinds(const google::protobuf::RepeatedField<std::int32_t>& values, Kind (*convert)(std::int32_t)) {
  std::vector<Kind> result;
  result.reserve(static_cast<std::size_t>(values.size()));
  for (const std::int32_t value : values) result.push_back(convert(value));
  return result;
}

// An absent revision reads as empty and so fails like a short one.
Result<SpotifyId> revision(const std::string& bytes) { return SpotifyId::from_raw(std::string_view(bytes)); }

}  // namespace

Result<ItemAttributesPartialState> ItemAttributesPartialState::from_message(
    meta::ItemAttributesPartialState&& message) {
  // Unset values convert an empty ItemAttributes message, so the record still has its values.
  auto values = QS_TRY(
      convert_sub_message(message.has_values() ? message.mutable_values() : nullptr, ItemAttributes::from_message));
  return ItemAttributesPartialState{.values = std::move(values),
                                    .no_value = kinds(message.no_value(), item_attribute_kind)};
}

ListAttributesPartialState ListAttributesPartialState::from_message(const meta::ListAttributesPartialState& message) {
  return {.values = ListAttributes::from_message(message.values()),
          .no_value = kinds(message.no_value(), list_attribute_kind)};
}

Result<Add> Add::from_message(meta::Add&& message) {
  // Moving the repeated field makes try_convert_list pass each item as an rvalue so
  // Item::from_message can move its texts. Only scalar fields are read afterwards.
  auto items = QS_TRY(try_convert_list(std::move(*message.mutable_items()), Item::from_message));
  return Add{.from_index = message.from_index(),
             .items = std::move(items),
             .add_last = message.add_last(),
             .add_first = message.add_first()};
}

Result<Rem> Rem::from_message(meta::Rem&& message) {
  // Same item handling as Add; items_as_key is a scalar read after the list is moved out.
  auto items = QS_TRY(try_convert_list(std::move(*message.mutable_items()), Item::from_message));
  return Rem{.from_index = message.from_index(),
             .length = message.length(),
             .items = std::move(items),
             .items_as_key = message.items_as_key()};
}

// Nothing here can fail or is worth moving, so Mov takes a const message.
Mov Mov::from_message(const meta::Mov& message) {
  return {.from_index = message.from_index(), .length = message.length(), .to_index = message.to_index()};
}

Result<UpdateItemAttributes> UpdateItemAttributes::from_message(meta::UpdateItemAttributes&& message) {
  // New before old: if new_attributes fails, old_attributes is never converted.
  auto new_attributes = QS_TRY(convert_sub_message(
      message.has_new_attributes() ? message.mutable_new_attributes() : nullptr, ItemAttributesPartialState::from_message));
  auto old_attributes = QS_TRY(convert_sub_message(
      message.has_old_attributes() ? message.mutable_old_attributes() : nullptr, ItemAttributesPartialState::from_message));
  return UpdateItemAttributes{.index = message.index(),
                              .new_attributes = std::move(new_attributes),
                              .old_attributes = std::move(old_attributes)};
}

UpdateListAttributes UpdateListAttributes::from_message(const meta::UpdateListAttributes& message) {
  return {.new_attributes = ListAttributesPartialState::from_message(message.new_attributes()),
          .old_attributes = ListAttributesPartialState::from_message(message.old_attributes())};
}

Result<Op> Op::from_message(meta::Op&& message) {
  // Each of add, rem and update_item_attributes is converted even when unset, so every Op carries
  // all three, empty for absent fields. mov and update_list_attributes use the const accessors,
  // which give a default message for an unset field.
  auto add = QS_TRY(convert_sub_message(message.has_add() ? message.mutable_add() : nullptr, Add::from_message));
  auto rem = QS_TRY(convert_sub_message(message.has_rem() ? message.mutable_rem() : nullptr, Rem::from_message));
  auto update_item_attributes = QS_TRY(convert_sub_message(
      message.has_update_item_attributes() ? message.mutable_update_item_attributes() : nullptr,
      UpdateItemAttributes::from_message));
  return Op{
      .kind = op_kind(message.kind()),
      .add = std::move(add),
      .rem = std::move(rem),
      .mov = Mov::from_message(message.mov()),
      .update_item_attributes = std::move(update_item_attributes),
      .update_list_attributes = UpdateListAttributes::from_message(message.update_list_attributes()),
  };
}

Result<Diff> Diff::from_message(meta::Diff&& message) {
  // from_revision is checked before the ops and to_revision after, so the earliest failing part
  // decides the error. For example, a short from_revision fails without converting any op.
  const SpotifyId from_revision = QS_TRY(revision(message.from_revision()));
  auto ops = QS_TRY(try_convert_list(std::move(*message.mutable_ops()), Op::from_message));
  const SpotifyId to_revision = QS_TRY(revision(message.to_revision()));
  return Diff{.from_revision = from_revision, .ops = std::move(ops), .to_revision = to_revision};
}

}  // namespace qs
