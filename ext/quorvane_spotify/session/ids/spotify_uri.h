// Service URIs: "spotify:<kind>:<name>", parsed and formatted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.h"
#include "session/ids/spotify_id.h"

namespace qs {

enum class SpotifyUriError : std::uint8_t {
  kInvalidFormat = 0,  // "not a valid Spotify URI"
  kInvalidRoot = 1,    // "URI does not belong to Spotify"
};
// An InvalidArgument Error whose cause is the SpotifyUriError.
Error spotify_uri_error(SpotifyUriError reason);

// The order is the order of the kind words used in formatting.
enum class SpotifyUriKind : std::uint8_t {
  kAlbum = 0,
  kArtist = 1,
  kEpisode = 2,
  kPlaylist = 3,
  kShow = 4,
  kTrack = 5,
  kLocal = 6,
  kUnknown = 7,
};

class SpotifyUri {
 public:
  // A kind that carries a SpotifyId (album, artist, episode, playlist, show,
  // track); an owner is kept for playlists only, and only one without ':', so
  // that the URI always reads back to the same value.
  static SpotifyUri with_id(SpotifyUriKind kind, SpotifyId id,
                            std::optional<std::string> owner = std::nullopt);
  // The three texts exactly as written between the colons.
  static SpotifyUri local(std::string artist, std::string album_title, std::string track_title,
                          std::uint64_t duration_seconds);
  static SpotifyUri unknown(std::string kind_text, std::string id_text);

  // Errors: InvalidRoot, InvalidFormat, or the SpotifyId's InvalidId.
  static Result<SpotifyUri> from_uri(std::string_view text);
  // An absent message field parses as the empty text. The optional fields take
  // views, so a received message's bytes are read in place.
  static Result<SpotifyUri> from_uri_field(std::optional<std::string_view> field);
  // A record's gid (present and exactly 16 bytes) as the id of `kind`, which
  // must be album, artist, episode, show or track; else InvalidId.
  static Result<SpotifyUri> from_gid(SpotifyUriKind kind, std::optional<std::string_view> gid);
  // A playlist meta item: the unknown kind "MetaItem" with the gid's base62 text.
  static Result<SpotifyUri> from_meta_item(std::optional<std::string_view> gid);

  SpotifyUriKind kind() const { return kind_; }
  std::string_view item_type() const;  // the kind word; "unknown" for the unknown kind
  std::string to_name() const;
  std::string to_uri() const;
  // SpotifyUri("<uri text>")
  std::string diagnostic() const;

  // The id of album, artist, episode, playlist, show and track URIs; the
  // local and unknown kinds fail with InvalidFormat.
  Result<SpotifyId> spotify_id() const;
  const std::optional<std::string>& owner() const;  // empty for every kind but playlist

  struct IdPart {
    SpotifyId id;
    std::optional<std::string> owner;
    bool operator==(const IdPart&) const = default;
  };
  struct LocalPart {
    std::string artist;
    std::string album_title;
    std::string track_title;
    std::uint64_t duration_seconds = 0;
    bool operator==(const LocalPart&) const = default;
  };
  struct UnknownPart {
    std::string kind_text;
    std::string id_text;
    bool operator==(const UnknownPart&) const = default;
  };
  const std::variant<IdPart, LocalPart, UnknownPart>& parts() const { return parts_; }

  bool operator==(const SpotifyUri&) const = default;

 private:
  // The part is moved into the variant once, not into a variant that is then
  // moved again: a playlist makes a URI for each of its thousands of items.
  template <typename Part>
  SpotifyUri(SpotifyUriKind kind, Part&& part) : kind_(kind), parts_(std::forward<Part>(part)) {}
  SpotifyUriKind kind_;
  std::variant<IdPart, LocalPart, UnknownPart> parts_;
};

}  // namespace qs

template <>
struct std::hash<qs::SpotifyUri> {
  std::size_t operator()(const qs::SpotifyUri& uri) const noexcept;
};
