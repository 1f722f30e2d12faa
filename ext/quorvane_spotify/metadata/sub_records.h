// The smaller records that the catalogue records share: images, external
// ids, copyrights, content ratings, sale and activity periods, biographies,
// top tracks, album groups, artists with a role and video files.
//
// Conversions of enumerations never fail: a value outside the table reads as
// the table's fallback. The fallible ones say so by returning a Result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "base/error.h"
#include "metadata.pb.h"
#include "metadata/restriction.h"
#include "session/ids/date.h"
#include "session/ids/spotify_id.h"
#include "session/ids/spotify_uri.h"

namespace qs {

enum class ImageSize : std::uint8_t { kDefault = 0, kSmall = 1, kLarge = 2, kXlarge = 3 };

struct Image {
  FileId id;  // all zero when the message has none
  ImageSize size = ImageSize::kDefault;
  std::int32_t width = 0;
  std::int32_t height = 0;

  static Image from_message(const meta::Image& message);
  bool operator==(const Image&) const = default;
};

// The images of a group, in order; an absent group has none.
std::vector<Image> images_from_group(const meta::ImageGroup& group);

struct CoverImage {
  std::string url;
  ImageSize size = ImageSize::kDefault;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const CoverImage&) const = default;
};

// Widest first (equal widths keep their order), each URL being the template
// with every "{file_id}" replaced by the image's 40 hex digits.
std::vector<CoverImage> cover_images(std::vector<Image> images, std::string url_template);

struct ExternalId {
  std::string external_type;
  std::string id;

  static ExternalId from_message(const meta::ExternalId& message);
  bool operator==(const ExternalId&) const = default;
};

enum class CopyrightType : std::uint8_t { kP = 0, kC = 1 };

struct Copyright {
  CopyrightType copyright_type = CopyrightType::kP;
  std::string text;

  static Copyright from_message(const meta::Copyright& message);
  bool operator==(const Copyright&) const = default;
};

struct ContentRating {
  std::string country;
  std::vector<std::string> tags;

  static ContentRating from_message(const meta::ContentRating& message);
  bool operator==(const ContentRating&) const = default;
};

struct SalePeriod {
  std::vector<Restriction> restrictions;
  Date start;  // an absent date is 0000-01-01 00:00 UTC
  Date end;

  // Fails on the first date out of range: OutOfRange "<part> was not in range".
  static Result<SalePeriod> from_message(const meta::SalePeriod& message);
  bool operator==(const SalePeriod&) const = default;
};

struct ActivityPeriod {
  struct Timespan {
    std::uint16_t start_year = 0;
    std::optional<std::uint16_t> end_year;
    bool operator==(const Timespan&) const = default;
  };
  struct Decade {
    std::uint16_t decade = 0;
    bool operator==(const Decade&) const = default;
  };
  std::variant<Timespan, Decade> period;

  // A start year (with an optional end year) or a decade alone; any other
  // combination, or a year outside 0..65535, fails with FailedPrecondition.
  static Result<ActivityPeriod> from_message(const meta::ActivityPeriod& message);
  bool operator==(const ActivityPeriod&) const = default;
};

struct Biography {
  std::string text;
  std::vector<Image> portraits;
  std::vector<std::vector<Image>> portrait_group;  // one list per group

  static Biography from_message(const meta::Biography& message);
  bool operator==(const Biography&) const = default;
};

struct TopTracks {
  std::string country;
  std::vector<SpotifyUri> tracks;  // from each track's gid alone

  // Fails on the first invalid gid.
  static Result<TopTracks> from_message(const meta::TopTracks& message);
  bool operator==(const TopTracks&) const = default;
};

struct AlbumGroup {
  std::vector<SpotifyUri> albums;  // from each album's gid alone

  // Fails on the first invalid gid.
  static Result<AlbumGroup> from_message(const meta::AlbumGroup& message);
  bool operator==(const AlbumGroup&) const = default;
};

// Wire values 0..7; anything else reads kUnknown.
enum class ArtistRole : std::uint8_t {
  kUnknown = 0,
  kMainArtist = 1,
  kFeaturedArtist = 2,
  kRemixer = 3,
  kActor = 4,
  kComposer = 5,
  kConductor = 6,
  kOrchestra = 7,
};

struct ArtistWithRole {
  SpotifyUri id;
  std::string name;
  ArtistRole role = ArtistRole::kUnknown;

  // Fails on an invalid artist gid.
  static Result<ArtistWithRole> from_message(const meta::ArtistWithRole& message);
  bool operator==(const ArtistWithRole&) const = default;
};

// The ids of video files; an absent id is all zero.
std::vector<FileId> video_files(const google::protobuf::RepeatedPtrField<meta::VideoFile>& messages);

}  // namespace qs
