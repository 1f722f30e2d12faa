/*
 * Reads "spotify:..." text into a SpotifyUri and formats it back. A SpotifyUri holds a kind and
 * one of three parts: an id with an optional owner, four local-file fields, or unknown kind and
 * name texts. from_uri walks the colon-separated parts in order and resolves the six id kinds
 * through the kind-word table. It reads "local" as four more fields and keeps any other kind as
 * unknown text. with_id drops owners that would not read back. The hash mixes the kind and then
 * each field of the part that is held.
 */
#include "session/ids/spotify_uri.h"

#include <array>
#include <cassert>
#include <optional>

#include "base/decimal_text.h"

namespace qs {
namespace {

// Indexed by the SpotifyUriKind value, so the words must stay in the enum's order, 0 album through
// 7 unknown.
constexpr std::array<std::string_view, 8> kKindWords = {
    "album", "artist", "episode", "playlist", "show", "track", "local", "unknown"};

// Only the six id-carrying kinds are looked up. "local" is handled by the caller, and "unknown"
// falls through to the unknown kind with kind text "unknown".
std::optional<SpotifyUriKind> id_kind_of(std::string_view word) {
  for (auto kind : {SpotifyUriKind::kAlbum, SpotifyUriKind::kArtist, SpotifyUriKind::kEpisode,
                    SpotifyUriKind::kPlaylist, SpotifyUriKind::kShow, SpotifyUriKind::kTrack}) {
    if (kKindWords[static_cast<std::size_t>(kind)] == word) return kind;
  }
  return std::nullopt;
}

// The text's parts between colons, one at a time, so reading a URI allocates
// nothing but the parts it keeps.
class ColonParts {
 public:
  explicit ColonParts(std::string_view text) : rest_(text) {}

  // The last part is whatever follows the final colon, even if empty: "a:" yields "a", then "",
  // then nullopt, and empty text yields one empty part.
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    const auto colon = rest_.find(':');
    const std::string_view part = rest_.substr(0, colon);
    // done_ tells a trailing empty part apart from the end of the parts.
    if (colon == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(colon + 1);
    }
    return part;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

}  // namespace

// Any reason other than kInvalidRoot is reported as InvalidFormat.
Error spotify_uri_error(SpotifyUriError reason) {
  const bool root = reason == SpotifyUriError::kInvalidRoot;
  return Error(ErrorKind::kInvalidArgument,
               std::make_unique<ComponentError>(
                   root ? "InvalidRoot" : "InvalidFormat",
                   root ? "URI does not belong to Spotify" : "not a valid Spotify URI"));
}

SpotifyUri SpotifyUri::with_id(SpotifyUriKind kind, SpotifyId id, std::optional<std::string> owner) {
  assert(kind != SpotifyUriKind::kLocal && kind != SpotifyUriKind::kUnknown);
  // The URI is read back by splitting at every colon, so an owner holding one
  // would turn it into another URI, even another kind: it is left out instead.
  if (kind != SpotifyUriKind::kPlaylist || (owner && owner->find(':') != std::string::npos)) owner.reset();
  // The IdPart is built in place and handed to the forwarding constructor.
  return SpotifyUri(kind, IdPart{id, std::move(owner)});
}

SpotifyUri SpotifyUri::local(std::string artist, std::string album_title, std::string track_title,
                             std::uint64_t duration_seconds) {
  return SpotifyUri(SpotifyUriKind::kLocal, LocalPart{std::move(artist), std::move(album_title),
                                                     std::move(track_title), duration_seconds});
}

SpotifyUri SpotifyUri::unknown(std::string kind_text, std::string id_text) {
  return SpotifyUri(SpotifyUriKind::kUnknown, UnknownPart{std::move(kind_text), std::move(id_text)});
}

Result<SpotifyUri> SpotifyUri::from_uri(std::string_view text) {
  ColonParts parts(text);
  auto take = [&parts] { return parts.next(); };

  // An absent part compares unequal to "spotify", and the comparison is exact and case-sensitive,
  // so "", "Spotify" and "spotifyx" all fail as InvalidRoot.
  if (take() != "spotify") return fail(spotify_uri_error(SpotifyUriError::kInvalidRoot));
  auto kind_text = take();
  if (!kind_text) return fail(spotify_uri_error(SpotifyUriError::kInvalidFormat));
  std::optional<std::string_view> owner;
  // After "user", the owner comes first and then the real kind word. An owner on a kind other than
  // playlist is dropped by with_id, and the unknown kind never keeps one.
  if (*kind_text == "user") {
    owner = take();
    kind_text = take();
    if (!owner || !kind_text) return fail(spotify_uri_error(SpotifyUriError::kInvalidFormat));
  }
  // Parts after the name are never read for id and unknown kinds, so "spotify:track:<id>:extra"
  // parses as the track.
  const auto name = take();
  if (!name) return fail(spotify_uri_error(SpotifyUriError::kInvalidFormat));

  if (const auto kind = id_kind_of(*kind_text)) {
    // A bad id returns SpotifyId's own InvalidId error ("ID cannot be parsed"), not a URI error.
    const SpotifyId id = QS_TRY(SpotifyId::from_base62(*name));
    std::optional<std::string> kept_owner;
    if (owner) kept_owner.emplace(*owner);
    return with_id(*kind, id, std::move(kept_owner));
  }
  if (*kind_text == "local") {
    const auto album_title = take();
    const auto track_title = take();
    const auto duration = take();
    // Parts come in order, so a present duration means the album and track titles were present
    // too; that is why only the duration is checked before all three are dereferenced.
    if (!duration) return fail(spotify_uri_error(SpotifyUriError::kInvalidFormat));
    // Per the tests, "+215" is accepted as 215. An empty value, a sign alone, "-1", "1.5" and 2^64
    // are rejected.
    const auto seconds = parse_unsigned_decimal(*duration, UINT64_MAX);
    if (!seconds) return fail(spotify_uri_error(SpotifyUriError::kInvalidFormat));
    return local(std::string(*name), std::string(*album_title), std::string(*track_title), *seconds);
  }
  // Every other kind word, including "unknown" and the empty word, keeps both texts as given.
  return unknown(std::string(*kind_text), std::string(*name));
}

Result<SpotifyUri> SpotifyUri::from_uri_field(std::optional<std::string_view> field) {
  // An absent field becomes empty text, which fails as InvalidRoot.
  return from_uri(field.value_or(std::string_view()));
}

Result<SpotifyUri> SpotifyUri::from_gid(SpotifyUriKind kind, std::optional<std::string_view> gid) {
  // An absent gid and a gid whose length is not 16 bytes both fail with InvalidId.
  if (!gid) return fail(spotify_id_error(SpotifyIdError::kInvalidId));
  const SpotifyId id = QS_TRY(SpotifyId::from_raw(*gid));
  return with_id(kind, id);
}

Result<SpotifyUri> SpotifyUri::from_meta_item(std::optional<std::string_view> gid) {
  if (!gid) return fail(spotify_id_error(SpotifyIdError::kInvalidId));
  const SpotifyId id = QS_TRY(SpotifyId::from_raw(*gid));
  // The kind text "MetaItem" is kept but never formatted, so the URI reads
  // "spotify:unknown:<base62>".
  return unknown("MetaItem", id.to_base62());
}

// The unknown kind is index 7, which always gives "unknown", so an unknown part's kind text never
// appears in formatted text.
std::string_view SpotifyUri::item_type() const { return kKindWords[static_cast<std::size_t>(kind_)]; }

std::string SpotifyUri::to_name() const {
  if (const auto* id_part = std::get_if<IdPart>(&parts_)) return id_part->id.to_base62();
  if (const auto* local_part = std::get_if<LocalPart>(&parts_)) {
    // Joins the local fields with colons and writes the seconds in plain decimal, so text parsed
    // from "+215" formats as "215".
    return local_part->artist + ":" + local_part->album_title + ":" + local_part->track_title + ":" +
           std::to_string(local_part->duration_seconds);
  }
  return std::get<UnknownPart>(parts_).id_text;
}

std::string SpotifyUri::to_uri() const {
  if (const auto* id_part = std::get_if<IdPart>(&parts_); id_part && id_part->owner) {
    // with_id keeps an owner only on a playlist, so the word here can be written as a literal.
    return "spotify:user:" + *id_part->owner + ":playlist:" + id_part->id.to_base62();
  }
  return "spotify:" + std::string(item_type()) + ":" + to_name();
}

std::string SpotifyUri::diagnostic() const { return "SpotifyUri(" + debug_quote(to_uri()) + ")"; }

Result<SpotifyId> SpotifyUri::spotify_id() const {
  // Only the id part has an id; the local and unknown kinds fail with InvalidFormat.
  if (const auto* id_part = std::get_if<IdPart>(&parts_)) return id_part->id;
  return fail(spotify_id_error(SpotifyIdError::kInvalidFormat));
}

const std::optional<std::string>& SpotifyUri::owner() const {
  // A static empty optional gives kinds without an owner a reference that stays valid after the
  // call.
  static const std::optional<std::string> kNone;
  if (const auto* id_part = std::get_if<IdPart>(&parts_)) return id_part->owner;
  return kNone;
}

}  // namespace qs

std::size_t std::hash<qs::SpotifyUri>::operator()(const qs::SpotifyUri& uri) const noexcept {
  // Seeding with the kind keeps the same id under, say, track and album from starting alike.
  std::size_t seed = static_cast<std::size_t>(uri.kind());
  auto mix = [&seed](std::size_t value) {
    // Each value is folded into the running seed, so the order of the mix calls is part of the
    // hash.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  const std::hash<std::string> text_hash;
  if (const auto* id_part = std::get_if<qs::SpotifyUri::IdPart>(&uri.parts())) {
    mix(std::hash<qs::SpotifyId>{}(id_part->id));
    // An absent owner mixes 0 and a present one mixes its hash plus 1, so an empty owner and no
    // owner usually hash apart, as equality requires them to differ.
    mix(id_part->owner ? text_hash(*id_part->owner) + 1 : 0);
  } else if (const auto* local_part = std::get_if<qs::SpotifyUri::LocalPart>(&uri.parts())) {
    mix(text_hash(local_part->artist));
    mix(text_hash(local_part->album_title));
    mix(text_hash(local_part->track_title));
    mix(std::hash<std::uint64_t>{}(local_part->duration_seconds));
  } else {
    const auto& unknown_part = std::get<qs::SpotifyUri::UnknownPart>(uri.parts());
    mix(text_hash(unknown_part.kind_text));
    mix(text_hash(unknown_part.id_text));
  }
  return seed;
}
