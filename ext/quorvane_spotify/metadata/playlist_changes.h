// The changes between two revisions of a playlist, as the service sends them
// with a playlist: a diff of operations. They are kept, never applied. The
// conversions that reach items take their message by rvalue and move its
// texts out.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "metadata/playlist_items.h"
#include "playlist.pb.h"
#include "session/ids/spotify_id.h"

namespace qs {

// Wire value 1, anything above 7 and an absent kind read kKindUnknown.
enum class OpKind : std::uint8_t {
  kKindUnknown = 0,
  kAdd = 2,
  kRem = 3,
  kMov = 4,
  kUpdateItemAttributes = 5,
  kUpdateListAttributes = 6,
  kUpdateItemUris = 7,
};

// Each value is the number of the item attribute field it names; any other
// wire value reads kItemUnknown.
enum class ItemAttributeKind : std::uint8_t {
  kItemUnknown = 0,
  kItemAddedBy = 1,
  kItemTimestamp = 2,
  kItemSeenAt = 9,
  kItemPublic = 10,
  kItemFormatAttributes = 11,
  kItemId = 12,
  kItemSourceLens = 13,
  kItemAvailableSignals = 14,
  kItemRecommendationInfo = 15,
  kItemSequenceChildTemplate = 16,
};

// Each value is the number of the list attribute field it names; any other
// wire value reads kListUnknown.
enum class ListAttributeKind : std::uint8_t {
  kListUnknown = 0,
  kListName = 1,
  kListDescription = 2,
  kListPicture = 3,
  kListCollaborative = 4,
  kListPl3Version = 5,
  kListDeletedByOwner = 6,
  kListClientId = 10,
  kListFormat = 11,
  kListFormatAttributes = 12,
  kListPictureSize = 13,
  kListSequenceContextTemplate = 14,
  kListAiCurationReferenceId = 15,
};

struct ItemAttributesPartialState {
  ItemAttributes values;
  std::vector<ItemAttributeKind> no_value;

  // Fails on the values' times.
  static Result<ItemAttributesPartialState> from_message(meta::ItemAttributesPartialState&& message);
  bool operator==(const ItemAttributesPartialState&) const = default;
};

struct ListAttributesPartialState {
  ListAttributes values;
  std::vector<ListAttributeKind> no_value;

  static ListAttributesPartialState from_message(const meta::ListAttributesPartialState& message);
  bool operator==(const ListAttributesPartialState&) const = default;
};

struct Add {
  std::int32_t from_index = 0;
  std::vector<Item> items;
  bool add_last = false;
  bool add_first = false;

  static Result<Add> from_message(meta::Add&& message);
  bool operator==(const Add&) const = default;
};

struct Rem {
  std::int32_t from_index = 0;
  std::int32_t length = 0;
  std::vector<Item> items;
  bool items_as_key = false;

  static Result<Rem> from_message(meta::Rem&& message);
  bool operator==(const Rem&) const = default;
};

// A move's items are not read, so a move never fails.
struct Mov {
  std::int32_t from_index = 0;
  std::int32_t length = 0;
  std::int32_t to_index = 0;

  static Mov from_message(const meta::Mov& message);
  bool operator==(const Mov&) const = default;
};

struct UpdateItemAttributes {
  std::int32_t index = 0;
  ItemAttributesPartialState new_attributes;
  ItemAttributesPartialState old_attributes;

  static Result<UpdateItemAttributes> from_message(meta::UpdateItemAttributes&& message);
  bool operator==(const UpdateItemAttributes&) const = default;
};

struct UpdateListAttributes {
  ListAttributesPartialState new_attributes;
  ListAttributesPartialState old_attributes;

  static UpdateListAttributes from_message(const meta::UpdateListAttributes& message);
  bool operator==(const UpdateListAttributes&) const = default;
};

// Every sub-record is built whatever the kind says; URI replacements are
// dropped.
struct Op {
  OpKind kind = OpKind::kKindUnknown;
  Add add;
  Rem rem;
  Mov mov;
  UpdateItemAttributes update_item_attributes;
  UpdateListAttributes update_list_attributes;

  static Result<Op> from_message(meta::Op&& message);
  bool operator==(const Op&) const = default;
};

struct Diff {
  SpotifyId from_revision;
  std::vector<Op> ops;
  SpotifyId to_revision;

  // Fails on a revision that is absent or not 16 bytes (InvalidArgument "ID
  // cannot be parsed"), from_revision before the operations, to_revision
  // after them, or on the first failing operation.
  static Result<Diff> from_message(meta::Diff&& message);
  bool operator==(const Diff&) const = default;
};

}  // namespace qs
