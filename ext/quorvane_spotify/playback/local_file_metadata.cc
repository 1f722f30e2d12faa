/*
 * Maps tag key/value pairs onto LocalFileMetadata. field_of matches each key against kKeyFields
 * with same_tag_key. Text fields are copied as they are. Disc and track numbers go through
 * parse_tag_number, and number_field logs a failure and yields nothing. Keys are taken in revision
 * order, so a later key for a field overwrites an earlier one, even when the later one fails to
 * parse.
 */
#include "playback/local_file_metadata.h"

#include <limits>

#include "base/logging.h"
#include "playback/log_targets.h"

namespace qs {
namespace {

enum class Field { kTitle, kLanguage, kAlbum, kArtist, kAlbumArtist, kDisc, kTrack };

// FFmpeg's keys, and the Vorbis comment names it leaves as written.
struct KeyField {
  std::string_view key;
  Field field;
};
// Album artist, disc and track each have two spellings that lead to the same field.
constexpr KeyField kKeyFields[] = {
    {"title", Field::kTitle},           {"language", Field::kLanguage},
    {"album", Field::kAlbum},           {"artist", Field::kArtist},
    {"album_artist", Field::kAlbumArtist}, {"albumartist", Field::kAlbumArtist},
    {"disc", Field::kDisc},             {"discnumber", Field::kDisc},
    {"track", Field::kTrack},           {"tracknumber", Field::kTrack},
};

std::optional<Field> field_of(std::string_view key) {
  for (const auto& row : kKeyFields) {
    // Linear scan of a small table; the first matching row decides.
    if (same_tag_key(row.key, key)) return row.field;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> number_field(std::string_view what, const std::string& text) {
  Result<std::uint32_t> number = parse_tag_number(text);
  if (number) return *number;
  QS_LOG_WARN(kDecoderLogTarget, "Failed to parse local file's {} tag '{}': {}", what, text, number.error().error().text());
  return std::nullopt;
}

}  // namespace

Result<std::uint32_t> parse_tag_number(std::string_view text) {
  // Only one leading "+" is dropped, so "+" alone becomes empty and "++1" fails on its second "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return tl::unexpected(Error(ErrorKind::kInvalidArgument, "cannot parse integer from empty string"));
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return tl::unexpected(Error(ErrorKind::kInvalidArgument, "invalid digit found in string"));
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit: the largest value before a step is 4'294'967'295, and × 10 + 9
    // still fits in 64 bits. "4294967296" fails at its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return tl::unexpected(Error(ErrorKind::kInvalidArgument, "number too large to fit in target type"));
    }
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<LocalFileMetadata> local_metadata(const TagRevision& tags) {
  LocalFileMetadata metadata;
  for (const auto& [key, value] : tags.tags) {
    const std::optional<Field> field = field_of(key);
    if (!field) continue;
    switch (*field) {
      case Field::kTitle: metadata.title = value; break;
      case Field::kLanguage: metadata.language = value; break;
      case Field::kAlbum: metadata.album = value; break;
      case Field::kArtist: metadata.artist = value; break;
      case Field::kAlbumArtist: metadata.album_artist = value; break;
      case Field::kDisc: metadata.disc_number = number_field("disc number", value); break;
      case Field::kTrack: metadata.track_number = number_field("track number", value); break;
    }
  }
  // Returns a value even when no key matched; only the decoder overload can yield nothing.
  return metadata;
}

std::optional<LocalFileMetadata> local_metadata(const PackageDecoder& decoder) {
  const std::optional<TagRevision> tags = decoder.newest_tags();
  // A file with no tag revision at all gives nothing, rather than empty metadata.
  if (!tags) return std::nullopt;
  return local_metadata(*tags);
}

}  // namespace qs
