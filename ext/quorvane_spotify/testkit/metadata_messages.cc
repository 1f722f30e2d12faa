/*
 * Builds metadata test messages and raw protobuf wire bytes. gid turns a number into a 16-byte id
 * that uri_of and the minimal builders share. WireWriter appends tags and values to its buffer in
 * call order, and its field methods return the writer for chaining, so tests can hand-write
 * encodings, including cut-off ones.
 */
#include "testkit/metadata_messages.h"

#include <algorithm>

namespace qs::testkit {

std::string gid(std::uint64_t n) {
  std::string bytes(16, '\0');
  // The number fills bytes 8..15 big-endian and the first eight stay zero, so gid(0x0102) is
  // fourteen zero bytes followed by 0x01 0x02.
  for (int i = 15; i >= 8; --i, n >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xff);
  return bytes;
}

SpotifyUri uri_of(SpotifyUriKind kind, std::uint64_t n) { return *SpotifyUri::from_gid(kind, gid(n)); }

// The id is 20 copies of the one byte, so different bytes give distinct ids.
std::string file_id(std::uint8_t byte) { return std::string(20, static_cast<char>(byte)); }

meta::Date date(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour, std::int32_t minute) {
  meta::Date message;
  message.set_year(year);
  message.set_month(month);
  message.set_day(day);
  message.set_hour(hour);
  message.set_minute(minute);
  return message;
}

namespace {

template <typename Message>
Message with_gid(std::uint64_t n) {
  Message message;
  message.set_gid(gid(n));
  return message;
}

}  // namespace

meta::Track minimal_track(std::uint64_t n) {
  auto message = with_gid<meta::Track>(n);
  *message.mutable_album() = minimal_album(n + 1000);
  return message;
}

meta::Album minimal_album(std::uint64_t n) { return with_gid<meta::Album>(n); }
meta::Artist minimal_artist(std::uint64_t n) { return with_gid<meta::Artist>(n); }
meta::Show minimal_show(std::uint64_t n) { return with_gid<meta::Show>(n); }
meta::Episode minimal_episode(std::uint64_t n) { return with_gid<meta::Episode>(n); }
meta::SelectedListContent minimal_playlist() { return {}; }

meta::Item list_item(std::string_view uri) {
  meta::Item item;
  item.set_uri(std::string(uri));
  return item;
}

void WireWriter::put_varint(std::uint64_t value) {
  // Seven bits at a time, lowest first, with the high bit set on every byte but the last; 300
  // becomes 0xAC 0x02.
  while (value >= 0x80) {
    data_.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  data_.push_back(static_cast<char>(value));
}

void WireWriter::put_tag(std::uint32_t field, WireType type) {
  // The tag is the field number shifted left by 3, ORed with the wire type; field 1 as a varint
  // gives 0x08.
  put_varint(std::uint64_t{field} << 3 | static_cast<std::uint8_t>(type));
}

WireWriter& WireWriter::varint(std::uint32_t field, std::uint64_t value) {
  put_tag(field, WireType::kVarint);
  put_varint(value);
  return *this;
}

WireWriter& WireWriter::sint(std::uint32_t field, std::int64_t value) {
  // Zigzag maps small magnitudes to small values: 0 → 0, -1 → 1, 1 → 2, -2 → 3.
  return varint(field, (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
}

WireWriter& WireWriter::bytes(std::uint32_t field, std::string_view value) {
  put_tag(field, WireType::kLength);
  // The length prefix is the byte count of value, written before the bytes themselves.
  put_varint(value.size());
  data_.append(value);
  return *this;
}

WireWriter& WireWriter::message(std::uint32_t field, const WireWriter& nested) {
  return bytes(field, nested.data());
}

WireWriter& WireWriter::unpacked(std::uint32_t field, std::initializer_list<std::uint64_t> values) {
  // Each value gets its own tag, so {1, 2} writes two complete fields.
  for (std::uint64_t value : values) varint(field, value);
  return *this;
}

WireWriter& WireWriter::packed(std::uint32_t field, std::initializer_list<std::uint64_t> values) {
  WireWriter run;
  // All values share one length-delimited field: {1, 300} gives the body 0x01 0xAC 0x02 with
  // length 3.
  for (std::uint64_t value : values) run.put_varint(value);
  return bytes(field, run.data());
}

WireWriter& WireWriter::tagged(std::uint32_t field, WireType type, std::string_view raw) {
  put_tag(field, type);
  // raw is appended as is, with no length prefix, so the caller supplies bytes that fit the wire
  // type.
  data_.append(raw);
  return *this;
}

std::string WireWriter::truncated(std::size_t count) const {
  // Drops the last count bytes; a count at or beyond the size gives an empty string rather than an
  // error.
  return data_.substr(0, data_.size() - std::min(count, data_.size()));
}

}  // namespace qs::testkit
