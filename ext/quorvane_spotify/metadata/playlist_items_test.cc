/*
 * Tests the playlist content conversions. Near-empty messages must give every default, including
 * an unknown permission level and an all-zero revision read as an unknown MetaItem URI. A repeated
 * format attribute key must keep the later value, while list fields the conversion does not read
 * are skipped. The first failing field of a ListItems, item before meta item, must decide the
 * error kind and text.
 */
#include "metadata/playlist_items.h"

#include <gtest/gtest.h>

#include <utility>

#include "testkit/metadata_messages.h"
#include "testkit/record_spoilers.h"

namespace qs {
namespace {

// This is the time an unset millisecond field converts to.
const Date kEpoch = *Date::from_unix_ms(0);

TEST(PlaylistItems, EmptyMessagesGiveEveryDefault) {
  meta::ListItems message;
  *message.add_items() = testkit::list_item("spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  // Sixteen zero bytes form a valid revision, expected to read back as an unknown "MetaItem" URI
  // of 22 '0' characters.
  message.add_meta_items()->set_revision(std::string(16, '\0'));
  // 7 is above the last permission level, so it reads kUnknown.
  message.mutable_meta_items(0)->mutable_capabilities()->add_grantable_level(7);
  EXPECT_EQ(*ListItems::from_message(std::move(message)),
            (ListItems{.pos = 0,
                       .truncated = false,
                       .items = {Item{.uri = *SpotifyUri::from_uri("spotify:track:4uLU6hMCjMI75M1A2tKUQC"),
                                      .attributes = {.added_by = "",
                                                     .timestamp = kEpoch,
                                                     .seen_at = kEpoch,
                                                     .is_public = false,
                                                     .format_attributes = {},
                                                     .item_id = ""}}},
                       .meta_items = {MetaItem{.revision = SpotifyUri::unknown("MetaItem", std::string(22, '0')),
                                               .attributes = {},
                                               .length = 0,
                                               .timestamp = kEpoch,
                                               .owner_username = "",
                                               .abuse_reporting_enabled = false,
                                               .capabilities = {.grantable_level = {PermissionLevel::kUnknown}}}}}));
  // An empty list attributes message converts to a default-constructed record.
  EXPECT_EQ(ListAttributes::from_message({}), ListAttributes{});
}

TEST(PlaylistItems, AttributesKeepTheLaterOfTwoKeysAndSkipUnreadFields) {
  meta::ListAttributes message;
  message.set_name("Mix");
  // This adds two pairs with the key "a", so the map must keep "2".
  for (const char* value : {"1", "2"}) {
    meta::FormatListAttribute* pair = message.add_format_attributes();
    pair->set_key("a");
    pair->set_value(value);
  }
  message.add_picture_size()->set_url("https://images.test/1");
  // These fields are not read by the conversion, so the expected record has nothing for them.
  message.set_sequence_context_template("unread");
  message.set_ai_curation_reference_id("unread");
  EXPECT_EQ(ListAttributes::from_message(message),
            (ListAttributes{.name = "Mix",
                            .description = "",
                            .picture = "",
                            .collaborative = false,
                            .pl3_version = "",
                            .deleted_by_owner = false,
                            .client_id = "",
                            .format = "",
                            .format_attributes = {{"a", "2"}},
                            .picture_size = {{.target_name = "", .url = "https://images.test/1"}}}));

  // Item attributes use the same map builder, so the same two pairs must give the same single
  // entry.
  meta::ItemAttributes attributes;
  *attributes.add_format_attributes() = message.format_attributes(0);
  *attributes.add_format_attributes() = message.format_attributes(1);
  // The expected calendar time shows this value is taken as milliseconds with no rescaling.
  attributes.set_timestamp(1'700'000'000'000);
  const ItemAttributes converted = *ItemAttributes::from_message(std::move(attributes));
  EXPECT_EQ(converted.format_attributes, (FormatAttributes{{"a", "2"}}));
  EXPECT_EQ(converted.timestamp, *Date::from_calendar(2023, 11, 14, 22, 13, 20));
}

TEST(PlaylistItems, FirstFailingFieldWins) {
  using Spoiler = testkit::Spoiler<meta::ListItems>;
  // The valid base holds one item with a URI and one meta item whose revision converts.
  meta::ListItems valid;
  *valid.add_items() = testkit::list_item("spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  valid.add_meta_items()->set_revision(testkit::gid(1));
  // Each spoiler breaks one field of the valid message: first the item's URI, then the item's
  // time, then an added meta item's revision length.
  const std::vector<Spoiler> spoilers{
      {"item without uri", [](meta::ListItems& m) { m.mutable_items(0)->clear_uri(); }, ErrorKind::kInvalidArgument,
       "URI does not belong to Spotify"},
      {"item time in microseconds",
       [](meta::ListItems& m) { m.mutable_items(0)->mutable_attributes()->set_timestamp(1'700'000'000'000'000); },
       ErrorKind::kOutOfRange, "timestamp was not in range"},
      {"meta item revision of 15 bytes",
       [](meta::ListItems& m) { m.add_meta_items()->set_revision(std::string(15, 'x')); },
       ErrorKind::kInvalidArgument, "ID cannot be parsed"},
  };
  testkit::expect_first_failures(valid, spoilers, ListItems::from_message);

  // The seen_at failure is checked on a copy of the valid message, comparing only the error text.
  meta::ListItems seen_at = valid;
  seen_at.mutable_items(0)->mutable_attributes()->set_seen_at(-377705116800001);
  EXPECT_EQ(ListItems::from_message(std::move(seen_at)).error().error().text(), "timestamp was not in range");
  meta::ListItems meta_time = valid;
  // Meta items take milliseconds as items do, so a microsecond-sized time also fails.
  meta_time.mutable_meta_items(0)->set_timestamp(1'700'000'000'000'000);
  EXPECT_EQ(ListItems::from_message(std::move(meta_time)).error().error().text(), "timestamp was not in range");
}

}  // namespace
}  // namespace qs
