/*
 * Tests how a playlist diff message converts into Diff. An operation with nothing set must still
 * produce every sub-record at its defaults. Enum wire values outside each table must read as the
 * unknown kind. Sub-records must be read whatever the operation's kind says, and the first failing
 * field decides the error kind and text.
 */
#include "metadata/playlist_changes.h"

#include <gtest/gtest.h>

#include <utility>

#include "testkit/metadata_messages.h"
#include "testkit/record_spoilers.h"

namespace qs {
namespace {

// This is the time that an unset millisecond field converts to, so the empty item attributes below
// expect it for both timestamp and seen_at.
const Date kUnixEpoch = *Date::from_unix_ms(0);

// This is the smallest diff that converts: both revisions are set and there are no operations,
// since an absent revision fails. Each spoiler below breaks one field of it.
meta::Diff minimal_diff() {
  meta::Diff message;
  message.set_from_revision(testkit::gid(1));
  message.set_to_revision(testkit::gid(2));
  return message;
}

// A bare op still converts all of its sub-records. The update_item_attributes sub-record holds two
// partial states, and their unset times read as the epoch.
TEST(PlaylistChanges, EmptyOperationBuildsEverySubRecord) {
  meta::Diff message = minimal_diff();
  message.add_ops();
  const ItemAttributesPartialState empty_item_state{
      .values = {.added_by = "", .timestamp = kUnixEpoch, .seen_at = kUnixEpoch, .is_public = false, .format_attributes = {},
                 .item_id = ""},
      .no_value = {}};
  // The revisions set with gid(1) and gid(2) are expected to read back as SpotifyId(0, 1) and
  // SpotifyId(0, 2).
  EXPECT_EQ(*Diff::from_message(std::move(message)),
            (Diff{.from_revision = SpotifyId(0, 1),
                  .ops = {Op{.kind = OpKind::kKindUnknown,
                             .add = {},
                             .rem = {},
                             .mov = {},
                             .update_item_attributes = {.index = 0,
                                                        .new_attributes = empty_item_state,
                                                        .old_attributes = empty_item_state},
                             .update_list_attributes = {}}},
                  .to_revision = SpotifyId(0, 2)}));
}

TEST(PlaylistChanges, EnumsOutsideTheirTablesAreUnknown) {
  // Wire values 1, 8, 9 and -1 fall outside OpKind's named values and read unknown, while 2, 4 and
  // 7 map to themselves. Kind 7 is kept even though its URI replacements are dropped.
  const std::pair<std::int32_t, OpKind> kinds[] = {
      {0, OpKind::kKindUnknown}, {1, OpKind::kKindUnknown}, {2, OpKind::kAdd},
      {4, OpKind::kMov},         {7, OpKind::kUpdateItemUris}, {8, OpKind::kKindUnknown},
      {9, OpKind::kKindUnknown}, {-1, OpKind::kKindUnknown},
  };
  for (const auto& [wire, expected] : kinds) {
    meta::Op message;
    message.set_kind(wire);
    // The wire value is streamed into the failure message, so a failing row names itself.
    EXPECT_EQ(Op::from_message(std::move(message))->kind, expected) << wire;
  }

  meta::ItemAttributesPartialState item_state;
  // Item attribute kinds are field numbers. So 5 and 0 (outside the named values), 17 (past the
  // last) and -1 read unknown, and each entry keeps its position in the list.
  for (const std::int32_t value : {1, 5, 16, 17, 0, 9, -1}) item_state.add_no_value(value);
  using enum ItemAttributeKind;
  EXPECT_EQ(ItemAttributesPartialState::from_message(std::move(item_state))->no_value,
            (std::vector{kItemAddedBy, kItemUnknown, kItemSequenceChildTemplate, kItemUnknown, kItemUnknown,
                         kItemSeenAt, kItemUnknown}));

  meta::ListAttributesPartialState list_state;
  // 8 and 7 fall between the named values and 16 is past the last one, so those read unknown. The
  // other values keep their own kind.
  for (const std::int32_t value : {8, 10, 6, 7, 15, 16}) list_state.add_no_value(value);
  using enum ListAttributeKind;
  EXPECT_EQ(ListAttributesPartialState::from_message(list_state).no_value,
            (std::vector{kListUnknown, kListClientId, kListDeletedByOwner, kListUnknown, kListAiCurationReferenceId,
                         kListUnknown}));
}

TEST(PlaylistChanges, SubRecordsWhateverTheKindSays) {
  meta::Op message;
  // The kind says ADD, yet the rem, the mov and the URI update are present too. Each present
  // sub-record is still converted.
  message.set_kind(2);  // ADD, carrying a rem as well
  message.mutable_add()->add_items()->set_uri("spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  message.mutable_add()->set_add_last(true);
  message.mutable_rem()->set_length(3);
  message.mutable_mov()->add_items()->set_uri("not a uri");  // a move's items are not read
  message.mutable_mov()->set_to_index(5);
  // An unparseable new URI does not fail the op, because URI replacements are not read.
  message.mutable_update_item_uris()->add_uri_replacements()->set_new_uri("not a uri");
  const Op op = *Op::from_message(std::move(message));
  EXPECT_EQ(op.add.items.at(0).uri, *SpotifyUri::from_uri("spotify:track:4uLU6hMCjMI75M1A2tKUQC"));
  EXPECT_TRUE(op.add.add_last);
  EXPECT_EQ(op.rem.length, 3);
  // Only to_index was set, and the move's bad item URI was ignored.
  EXPECT_EQ(op.mov, (Mov{.from_index = 0, .length = 0, .to_index = 5}));
}

TEST(PlaylistChanges, FirstFailingFieldWins) {
  using Spoiler = testkit::Spoiler<meta::Diff>;
  // Returns the first op, adding it on first use, so every spoiler that touches an op works on
  // ops(0).
  const auto op = [](meta::Diff& m) { return m.ops_size() ? m.mutable_ops(0) : m.add_ops(); };
  // There is one spoiler per field, in the order the header gives for a diff: from_revision first,
  // the operation's parts next, and to_revision last.
  const std::vector<Spoiler> spoilers{
      {"from_revision absent", [](meta::Diff& m) { m.clear_from_revision(); }, ErrorKind::kInvalidArgument,
       "ID cannot be parsed"},
      {"add item without uri", [&](meta::Diff& m) { op(m)->mutable_add()->add_items(); }, ErrorKind::kInvalidArgument,
       "URI does not belong to Spotify"},
      {"rem item time out of range",
       [&](meta::Diff& m) {
         // The rem item gets a valid URI first, so the timestamp, not the URI, is what fails.
         op(m)->mutable_rem()->add_items()->set_uri("spotify:track:4uLU6hMCjMI75M1A2tKUQC");
         // Item times are read as milliseconds and never corrected for microseconds, so a value of
         // microsecond size falls out of range.
         op(m)->mutable_rem()->mutable_items(0)->mutable_attributes()->set_timestamp(1'700'000'000'000'000);
       },
       ErrorKind::kOutOfRange, "timestamp was not in range"},
      {"partial state seen_at out of range",
       [&](meta::Diff& m) {
         // This sets only the old state's time, and the conversion still fails. Both partial
         // states are converted, not just new_attributes.
         op(m)->mutable_update_item_attributes()->mutable_old_attributes()->mutable_values()->set_seen_at(
             -377705116800001);
       },
       ErrorKind::kOutOfRange, "timestamp was not in range"},
      {"to_revision of 17 bytes", [](meta::Diff& m) { m.set_to_revision(std::string(17, 'x')); },
       ErrorKind::kInvalidArgument, "ID cannot be parsed"},
  };
  // Each spoiler is applied to a fresh minimal diff.
  testkit::expect_first_failures(minimal_diff(), spoilers, Diff::from_message);
}

}  // namespace
}  // namespace qs
