/*
 * Converts the shared protobuf sub-messages of the metadata into the plain records declared in the
 * header. Enumerations are range-checked, and any value outside the table becomes its fallback.
 * Ids go through the SpotifyUri and FileId parsers, and conversions that can fail return a Result
 * that stops at the first error. cover_images is the one place that builds new data: it sorts
 * images by width and fills a URL template with each image's hex id.
 */
#include "metadata/sub_records.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "base/parse_error.h"
#include "metadata/list_conversion.h"
#include "metadata/message_date.h"

namespace qs {
namespace {

// The only token expand_template replaces. It is matched exactly, so a partial "{file_id" or extra
// braces around it are left alone.
constexpr std::string_view kFileIdPlaceholder = "{file_id}";

// Years and decades are unsigned 16-bit in the record.
Result<std::uint16_t> year_value(std::int32_t value) {
  // Negative values and values above 65535 get different errors, "too small" and "too large", so a
  // caller can tell which way the year was out of range.
  if (value < 0) return fail(integer_range_error(false));
  if (value > std::numeric_limits<std::uint16_t>::max()) return fail(integer_range_error(true));
  return static_cast<std::uint16_t>(value);
}

// Appends each stretch of text before a placeholder, then the id, and resumes just past the
// placeholder. Matches therefore never overlap, and "{{file_id}}" becomes "{" + id + "}". Whatever
// follows the last match is appended at the end, so a template with no placeholder, including the
// empty one, comes back unchanged.
std::string expand_template(std::string_view url_template, const std::string& file_id) {
  std::string url;
  std::size_t from = 0;
  for (std::size_t at; (at = url_template.find(kFileIdPlaceholder, from)) != std::string_view::npos;
       from = at + kFileIdPlaceholder.size()) {
    // The substr length at - from is the literal text between the previous match, or the start,
    // and this one.
    url.append(url_template.substr(from, at - from)).append(file_id);
  }
  return url.append(url_template.substr(from));
}

}  // namespace

Image Image::from_message(const meta::Image& message) {
  // The wire size is a plain int32. Only 0..3 map onto ImageSize; for example 7 or -1 become
  // kDefault instead of an out-of-range enum value.
  const std::int32_t size = message.size();
  return Image{FileId::from_raw(std::string_view(message.file_id())),
               size >= 0 && size <= 3 ? static_cast<ImageSize>(size) : ImageSize::kDefault, message.width(),
               message.height()};
}

std::vector<Image> images_from_group(const meta::ImageGroup& group) {
  return convert_list(group.image(), &Image::from_message);
}

// Takes the images by value so the sort reorders a local copy and leaves the caller's list
// untouched.
std::vector<CoverImage> cover_images(std::vector<Image> images, std::string url_template) {
  // stable_sort with > puts the widest first and keeps equal widths in input order. For example,
  // widths 300, 640, 64, 640 come out as the first 640, the second 640, then 300, then 64.
  std::stable_sort(images.begin(), images.end(),
                   [](const Image& a, const Image& b) { return a.width > b.width; });
  std::vector<CoverImage> covers;
  covers.reserve(images.size());
  for (const Image& image : images) {
    covers.push_back(
        CoverImage{expand_template(url_template, image.id.to_base16()), image.size, image.width, image.height});
  }
  return covers;
}

ExternalId ExternalId::from_message(const meta::ExternalId& message) {
  return ExternalId{message.type(), message.id()};
}

Copyright Copyright::from_message(const meta::Copyright& message) {
  // Only an explicitly present type of 1 is kC. An absent type, 0, or any other value such as 2
  // reads as kP.
  return Copyright{message.has_type() && message.type() == 1 ? CopyrightType::kC : CopyrightType::kP,
                   message.text()};
}

ContentRating ContentRating::from_message(const meta::ContentRating& message) {
  return ContentRating{message.country(), copy_texts(message.tag())};
}

Result<SalePeriod> SalePeriod::from_message(const meta::SalePeriod& message) {
  // The restrictions cannot fail, so they are converted first. The two dates are converted
  // afterwards, start before end, so a bad start is the error reported even when the end is also
  // bad.
  std::vector<Restriction> restrictions = convert_list(message.restriction(), &Restriction::from_message);
  Date start = QS_TRY(date_from_message(message.start()));
  Date end = QS_TRY(date_from_message(message.end()));
  return SalePeriod{std::move(restrictions), start, end};
}

Result<ActivityPeriod> ActivityPeriod::from_message(const meta::ActivityPeriod& message) {
  // Three shapes are possible. A start year without a decade is a timespan, whose end year is
  // optional. A decade with neither year is a decade. Anything else, such as an end year alone,
  // nothing at all, or a decade with either year, falls through to the error.
  if (!message.has_decade() && message.has_start_year()) {
    const std::uint16_t start_year = QS_TRY(year_value(message.start_year()));
    std::optional<std::uint16_t> end_year;
    // The end year is range-checked only after the start year, so for start -1 and end 70000 the
    // "too small" error wins.
    if (message.has_end_year()) end_year = QS_TRY(year_value(message.end_year()));
    return ActivityPeriod{Timespan{start_year, end_year}};
  }
  if (message.has_decade() && !message.has_start_year() && !message.has_end_year()) {
    const std::uint16_t decade = QS_TRY(year_value(message.decade()));
    return ActivityPeriod{Decade{decade}};
  }
  return fail(Error(ErrorKind::kFailedPrecondition, "ActivityPeriod is expected to be either a decade or timespan"));
}

Biography Biography::from_message(const meta::Biography& message) {
  return Biography{message.text(), convert_list(message.portrait(), &Image::from_message),
                   convert_list(message.portrait_group(), &images_from_group)};
}

Result<TopTracks> TopTracks::from_message(const meta::TopTracks& message) {
  std::vector<SpotifyUri> tracks = QS_TRY(uris_from_gids(SpotifyUriKind::kTrack, message.track()));
  return TopTracks{message.country(), std::move(tracks)};
}

Result<AlbumGroup> AlbumGroup::from_message(const meta::AlbumGroup& message) {
  std::vector<SpotifyUri> albums = QS_TRY(uris_from_gids(SpotifyUriKind::kAlbum, message.album()));
  return AlbumGroup{std::move(albums)};
}

Result<ArtistWithRole> ArtistWithRole::from_message(const meta::ArtistWithRole& message) {
  // optional_bytes passes on whether the gid was present, so a message without an artist gid
  // reaches from_gid as absent and fails rather than being read as an empty id.
  SpotifyUri id = QS_TRY(
      SpotifyUri::from_gid(SpotifyUriKind::kArtist, optional_bytes(message.has_artist_gid(), message.artist_gid())));
  // Same fallback scheme as the image size: 0..7 are cast directly, and anything else, for example
  // 8 or -2, becomes kUnknown.
  const std::int32_t role = message.role();
  return ArtistWithRole{std::move(id), message.artist_name(),
                        role >= 0 && role <= 7 ? static_cast<ArtistRole>(role) : ArtistRole::kUnknown};
}

// Reads nothing but each file's id, in order. A message without an id gives FileId::from_raw of an
// empty view, which the tests expect to equal the all-zero FileId().
std::vector<FileId> video_files(const google::protobuf::RepeatedPtrField<meta::VideoFile>& messages) {
  return convert_list(messages,
                      [](const meta::VideoFile& message) { return FileId::from_raw(std::string_view(message.file_id())); });
}

}  // namespace qs
