// Building blocks for tests of the metadata layer and of its users: ids,
// dates, the smallest message of each record kind that converts, and a raw
// wire writer for encodings the generated code never produces (packed versus
// unpacked lists, one-of members in a chosen order, wrong wire types,
// truncated bytes).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "metadata.pb.h"
#include "playlist.pb.h"
#include "session/ids/spotify_uri.h"

namespace qs::testkit {

// 16 bytes, big-endian: the item id `n`.
std::string gid(std::uint64_t n);
// The URI of item `n` of `kind`.
SpotifyUri uri_of(SpotifyUriKind kind, std::uint64_t n);
// 20 bytes, each `byte`.
std::string file_id(std::uint8_t byte);
meta::Date date(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour = 0,
                std::int32_t minute = 0);

// The smallest messages each record conversion accepts: a gid (id `n`), and
// for a track its album's gid (id `n` + 1000).
meta::Track minimal_track(std::uint64_t n = 1);
meta::Album minimal_album(std::uint64_t n = 1);
meta::Artist minimal_artist(std::uint64_t n = 1);
meta::Show minimal_show(std::uint64_t n = 1);
meta::Episode minimal_episode(std::uint64_t n = 1);
meta::SelectedListContent minimal_playlist();
// A playlist item holding only `uri`.
meta::Item list_item(std::string_view uri);

// Protocol Buffers wire bytes written field by field.
class WireWriter {
 public:
  enum class WireType : std::uint8_t { kVarint = 0, kFixed64 = 1, kLength = 2, kFixed32 = 5 };

  WireWriter& varint(std::uint32_t field, std::uint64_t value);
  WireWriter& sint(std::uint32_t field, std::int64_t value);  // zigzag
  WireWriter& bytes(std::uint32_t field, std::string_view value);
  WireWriter& message(std::uint32_t field, const WireWriter& nested);
  // One element per tag, as a proto2 writer puts repeated numbers.
  WireWriter& unpacked(std::uint32_t field, std::initializer_list<std::uint64_t> values);
  // One length-delimited run of varints.
  WireWriter& packed(std::uint32_t field, std::initializer_list<std::uint64_t> values);
  // A tag of any wire type followed by the given bytes, to put a wire type
  // where the schema expects another.
  WireWriter& tagged(std::uint32_t field, WireType type, std::string_view raw);

  const std::string& data() const { return data_; }
  // The bytes without their last `count`.
  std::string truncated(std::size_t count) const;

 private:
  void put_tag(std::uint32_t field, WireType type);
  void put_varint(std::uint64_t value);
  std::string data_;
};

}  // namespace qs::testkit
