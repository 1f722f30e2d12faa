// The catalogue schemas against bytes written by hand: what the service
// sends must decode as its tables say, whatever encoding it picks.
#include <gtest/gtest.h>

#include <string>

#include "extended_metadata.pb.h"
#include "metadata.pb.h"
#include "metadata/metadata.h"
#include "metadata/restriction.h"
#include "playlist.pb.h"
#include "testkit/metadata_messages.h"

namespace qs {
namespace {

using testkit::WireWriter;
using WireType = WireWriter::WireType;

// Fails the test without stopping it when decode_record refuses the bytes, and still returns the
// message so later checks run.
template <typename Message>
Message decoded(const std::string& bytes) {
  Message message;
  EXPECT_TRUE(decode_record(bytes, message).has_value());
  return message;
}

TEST(MetadataSchema, RequestForOneTrackIsTheFixedBytes) {
  // 14 characters of prefix plus 22 of id make a 36-byte URI.
  const std::string uri = "spotify:track:" + std::string(22, 'A');
  meta::MetadataBatchRequest request;
  auto* item = request.add_items();
  item->set_uri(uri);
  item->add_queries()->set_kind(meta::EXTENSION_KIND_TRACK);

  // The expected size of 44 is the 4 leading bytes, the 36-byte URI and the 4 trailing bytes.
  const std::string expected = std::string("\x12\x2a\x0a\x24", 4) + uri + std::string("\x12\x02\x08\x0a", 4);
  EXPECT_EQ(request.SerializeAsString(), expected);
  EXPECT_EQ(expected.size(), 44u);
}

// One encoding of a restriction message and the record it must convert to.
struct RestrictionWireCase {
  const char* name;
  WireWriter wire;
  Restriction expected;
};

TEST(MetadataSchema, RestrictionDecodesEveryEncoding) {
  using enum RestrictionCatalogue;
  // Catalogue 9 falls back to kAd. Catalogues sent packed and then unpacked join in wire order. Of
  // the two country fields, only the one that came last is kept. Unknown fields and fields sent
  // with an unexpected wire type leave nothing in the record.
  const RestrictionWireCase cases[] = {
      {"packed catalogues", WireWriter().packed(1, {1, 9, 3}), {{kSubscription, kAd, kShuffle}, {}, {}, {}}},
      {"unpacked catalogues", WireWriter().unpacked(1, {1, 9, 3}), {{kSubscription, kAd, kShuffle}, {}, {}, {}}},
      {"packed then unpacked", WireWriter().packed(1, {4}).unpacked(1, {2}), {{kCommercial, kCatalogueAll}, {}, {}, {}}},
      {"allowed then forbidden", WireWriter().bytes(2, "SE").bytes(3, "DE"), {{}, {}, {}, {{{'D', 'E'}}}}},
      {"forbidden then allowed", WireWriter().bytes(3, "DE").bytes(2, "SE"), {{}, {}, {{{'S', 'E'}}}, {}}},
      {"unknown fields", WireWriter().bytes(5, "premium").varint(99, 7).bytes(98, "x").tagged(97, WireType::kFixed32, "abcd"),
       {{}, {"premium"}, {}, {}}},
      {"wrong wire types", WireWriter().bytes(5, "premium").varint(2, 5).tagged(5, WireType::kFixed64, "12345678"),
       {{}, {"premium"}, {}, {}}},
      {"type is read and ignored", WireWriter().varint(4, 0).bytes(5, "free"), {{}, {"free"}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case goes from bytes through decoding and conversion, so it checks the schema and
    // from_message together.
    EXPECT_EQ(Restriction::from_message(decoded<meta::Restriction>(c.wire.data())), c.expected);
  }
}

TEST(MetadataSchema, RepeatedNumbersDecodePackedAndUnpacked) {
  // The same bytes are built once with each encoding, and both must decode to the same values.
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "unpacked");
    // Builds one repeated field in the encoding chosen for this pass.
    auto list = [packed](std::uint32_t field, std::initializer_list<std::uint64_t> values) {
      return packed ? WireWriter().packed(field, values) : WireWriter().unpacked(field, values);
    };
    // The nested fields reach the no_value list of the first diff operation's attribute update.
    // Fields 14 and 19 are appended as raw bytes after the nested part.
    const auto playlist = decoded<meta::SelectedListContent>(
        WireWriter()
            .message(18, list(3, {4, 7}))
            .message(6, WireWriter().message(2, WireWriter().message(5, WireWriter().message(2, list(2, {1, 17})))))
            .data() +
        list(14, {1, 0xffffffffffffffff}).data() + list(19, {3, 4}).data());
    EXPECT_EQ(std::vector<std::int32_t>(playlist.capabilities().grantable_level().begin(),
                                        playlist.capabilities().grantable_level().end()),
              (std::vector<std::int32_t>{4, 7}));
    // The all-ones varint reads as -1 in a signed 64-bit field.
    EXPECT_EQ(std::vector<std::int64_t>(playlist.nonces().begin(), playlist.nonces().end()),
              (std::vector<std::int64_t>{1, -1}));
    EXPECT_EQ(std::vector<std::int32_t>(playlist.geoblock().begin(), playlist.geoblock().end()),
              (std::vector<std::int32_t>{3, 4}));
    const auto& no_value = playlist.diff().ops(0).update_item_attributes().new_attributes().no_value();
    EXPECT_EQ(std::vector<std::int32_t>(no_value.begin(), no_value.end()), (std::vector<std::int32_t>{1, 17}));
  }
}

// Values outside an enumeration's table stay values: the conversions decide
// their fallback, the decoder must not drop them.
TEST(MetadataSchema, NumbersOutsideTheTablesArriveUnchanged) {
  // 17 is kept as the stored number, and has_format still reports the field as set.
  const auto file = decoded<meta::AudioFile>(WireWriter().varint(2, 17).data());
  EXPECT_TRUE(file.has_format());
  EXPECT_EQ(file.format(), 17);

  // 2^33 survives, so this field keeps a 64-bit value rather than truncating to 32 bits.
  const auto album = decoded<meta::Album>(WireWriter().varint(4, std::uint64_t{1} << 33).data());
  EXPECT_EQ(album.type_(), std::int64_t{1} << 33);

  const auto show = decoded<meta::Show>(WireWriter().varint(74, 5).varint(75, 7).data());
  EXPECT_EQ(show.media_type(), 5);
  EXPECT_EQ(show.consumption_order(), 7);
}

TEST(MetadataSchema, SignedNumbersAreZigzag) {
  // sint writes zigzag, so -44 comes back as -44.
  const auto date = decoded<meta::Date>(WireWriter().sint(1, -44).sint(2, 12).data());
  EXPECT_EQ(date.year(), -44);
  EXPECT_EQ(date.month(), 12);
  // A plain varint where the record expects zigzag: 1 reads as -1.
  EXPECT_EQ(decoded<meta::Track>(WireWriter().varint(7, 1).data()).duration(), -1);
  // Field 17 is a plain varint, so 1500 reads back as 1500.
  EXPECT_EQ(decoded<meta::Track>(WireWriter().varint(17, 1500).data()).earliest_live_timestamp(), 1500);
}

TEST(MetadataSchema, MalformedBytesFail) {
  const WireWriter track = WireWriter().bytes(1, testkit::gid(1)).bytes(2, "name");
  // The cases are the track bytes cut short, a length of 5 with only 2 bytes after it, a length of
  // 9 with nothing after it inside a nested field, and wire type 7, which has no meaning. Each is
  // expected to fail with kFailedPrecondition.
  const std::string cases[] = {
      track.truncated(1),
      WireWriter().tagged(1, WireType::kLength, "\x05" "ab").data(),
      // Bytes inside a field that is decoded but never read.
      WireWriter().message(24, WireWriter().tagged(1, WireType::kLength, "\x09")).data(),
      WireWriter().tagged(7, static_cast<WireType>(7), "").data(),
  };
  for (const auto& bytes : cases) {
    meta::Track message;
    const auto result = decode_record(bytes, message);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::kFailedPrecondition);
  }
}

TEST(MetadataSchema, NestingStopsAtOneHundred) {
  for (const int depth : {100, 101}) {
    SCOPED_TRACE(depth);
    WireWriter chain = WireWriter().bytes(1, testkit::gid(1));
    // Each pass wraps the whole chain as field 13 of a new message, adding one level of nesting.
    for (int i = 0; i < depth; ++i) chain = WireWriter().message(13, chain);
    meta::Track message;
    const auto result = decode_record(chain.data(), message);
    // 100 nested levels still decode, and one more is refused.
    if (depth == 100) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), ErrorKind::kFailedPrecondition);
    }
  }
}

TEST(MetadataSchema, AnswerDecodesWithItsPayload) {
  const std::string payload = testkit::minimal_track().SerializeAsString();
  // Status first, then an extension entry holding the item's URI and a typed payload three levels
  // down.
  const auto answer = decoded<meta::MetadataBatchAnswer>(
      WireWriter()
          .message(1, WireWriter().varint(1, 200))
          .message(2, WireWriter().varint(2, 10).message(
                          3, WireWriter().bytes(2, "spotify:track:x").message(
                                 3, WireWriter().bytes(1, "type.example/Track").bytes(2, payload))))
          .data());
  ASSERT_EQ(answer.extended_metadata_size(), 1);
  ASSERT_EQ(answer.extended_metadata(0).extension_data_size(), 1);
  // The payload comes back as the same bytes, not decoded.
  EXPECT_EQ(answer.extended_metadata(0).extension_data(0).data().value(), payload);
}

}  // namespace
}  // namespace qs
