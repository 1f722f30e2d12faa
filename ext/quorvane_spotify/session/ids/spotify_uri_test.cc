/*
 * Checks SpotifyUri parsing and formatting. It covers the six id kinds reading back unchanged,
 * which owner, local and unknown forms are kept and how they reformat, and the exact error text
 * for each kind of bad input. It also covers gid and meta-item construction, playlist owners that
 * hold colons, and a hash that agrees with equality.
 */
#include "session/ids/spotify_uri.h"

#include <optional>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

namespace qs {
namespace {

const std::string kId = "4uLU6hMCjMI75M1A2tKUQa";

// Dereferences without a check, so it is only given texts known to parse.
SpotifyId id_of(std::string_view text) { return *SpotifyId::from_base62(text); }

TEST(SpotifyUriTest, IdKindsRoundTrip) {
  const std::pair<std::string, SpotifyUriKind> cases[] = {
      {"album", SpotifyUriKind::kAlbum},       {"artist", SpotifyUriKind::kArtist},
      {"episode", SpotifyUriKind::kEpisode},   {"playlist", SpotifyUriKind::kPlaylist},
      {"show", SpotifyUriKind::kShow},         {"track", SpotifyUriKind::kTrack},
  };
  for (const auto& [word, kind] : cases) {
    const std::string text = "spotify:" + word + ":" + kId;
    SCOPED_TRACE(text);
    auto uri = SpotifyUri::from_uri(text);
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->kind(), kind);
    EXPECT_EQ(uri->item_type(), word);
    EXPECT_EQ(uri->to_uri(), text);
    EXPECT_EQ(*uri->spotify_id(), id_of(kId));
    // A URI without the "user" part has no owner, even for a playlist.
    EXPECT_EQ(uri->owner(), std::nullopt);
  }
}

struct ParsedCase {
  std::string text;
  SpotifyUri expected;
  std::string formatted;
};

TEST(SpotifyUriTest, OwnersLocalAndUnknownKinds) {
  // The cases show what is dropped and what is normalized. An owner on a track is dropped. A
  // "user" URI of an unrecognized kind becomes unknown and formats without owner or kind text. A
  // trailing extra part is ignored. "+215" is rewritten as "215". Plus signs and percent escapes
  // are kept literally, an empty title stays empty, and the maximum 64-bit duration is accepted.
  const ParsedCase cases[] = {
      {"spotify:user:alice:playlist:" + kId,
       SpotifyUri::with_id(SpotifyUriKind::kPlaylist, id_of(kId), "alice"),
       "spotify:user:alice:playlist:" + kId},
      {"spotify:user:alice:track:" + kId, SpotifyUri::with_id(SpotifyUriKind::kTrack, id_of(kId)),
       "spotify:track:" + kId},
      {"spotify:user:alice:collection:tracks", SpotifyUri::unknown("collection", "tracks"),
       "spotify:unknown:tracks"},
      {"spotify:track:" + kId + ":extra", SpotifyUri::with_id(SpotifyUriKind::kTrack, id_of(kId)),
       "spotify:track:" + kId},
      {"spotify:local:a:b:c:215", SpotifyUri::local("a", "b", "c", 215), "spotify:local:a:b:c:215"},
      {"spotify:local:a:b:c:+215", SpotifyUri::local("a", "b", "c", 215), "spotify:local:a:b:c:215"},
      {"spotify:local:Some+Artist:%C3%A9::18446744073709551615",
       SpotifyUri::local("Some+Artist", "%C3%A9", "", UINT64_MAX),
       "spotify:local:Some+Artist:%C3%A9::18446744073709551615"},
      {"spotify::x", SpotifyUri::unknown("", "x"), "spotify:unknown:x"},
      {"spotify:genre:", SpotifyUri::unknown("genre", ""), "spotify:unknown:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto uri = SpotifyUri::from_uri(c.text);
    ASSERT_TRUE(uri) << uri.error().text();
    EXPECT_EQ(*uri, c.expected);
    EXPECT_EQ(uri->to_uri(), c.formatted);
  }
  auto unknown = SpotifyUri::from_uri("spotify:collection:tracks");
  EXPECT_EQ(unknown->item_type(), "unknown");
  // The id accessor's error text is SpotifyId's "not a valid Spotify ID", not a URI message.
  EXPECT_EQ(unknown->spotify_id().error().error().text(), "not a valid Spotify ID");
  EXPECT_EQ(SpotifyUri::local("a", "b", "c", 1).spotify_id().error().error().text(),
            "not a valid Spotify ID");
  EXPECT_EQ(SpotifyUri::with_id(SpotifyUriKind::kPlaylist, id_of(kId), "bob").diagnostic(),
            "SpotifyUri(\"spotify:user:bob:playlist:" + kId + "\")");
}

TEST(SpotifyUriTest, ParseErrors) {
  // Missing parts and bad durations give InvalidFormat. A wrong or empty root gives InvalidRoot.
  // An empty, 21-character or 23-character id passes SpotifyId's message through.
  const std::pair<std::string, std::string_view> cases[] = {
      {"spotify:user:alice", "not a valid Spotify URI"},
      {"spotify:user:alice:playlist", "not a valid Spotify URI"},
      {"spotify", "not a valid Spotify URI"},
      {"spotify:track", "not a valid Spotify URI"},
      {"spotify:local:a:b:c", "not a valid Spotify URI"},
      {"spotify:local:a:b:c:", "not a valid Spotify URI"},
      {"spotify:local:a:b:c:-1", "not a valid Spotify URI"},
      {"spotify:local:a:b:c:+", "not a valid Spotify URI"},
      {"spotify:local:a:b:c:1.5", "not a valid Spotify URI"},
      {"spotify:local:a:b:c:18446744073709551616", "not a valid Spotify URI"},
      {"Spotify:track:" + kId, "URI does not belong to Spotify"},
      {"spotify2:track:" + kId, "URI does not belong to Spotify"},
      {"spotifyx", "URI does not belong to Spotify"},
      {"", "URI does not belong to Spotify"},
      {"spotify:track:", "ID cannot be parsed"},
      {"spotify:track:" + kId.substr(1), "ID cannot be parsed"},
      {"spotify:user:alice:playlist:" + kId + "0", "ID cannot be parsed"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto uri = SpotifyUri::from_uri(text);
    ASSERT_FALSE(uri);
    EXPECT_EQ(uri.error().kind(), ErrorKind::kInvalidArgument);
    EXPECT_EQ(uri.error().error().text(), message);
  }
  EXPECT_EQ(SpotifyUri::from_uri_field(std::nullopt).error().error().text(),
            "URI does not belong to Spotify");
}

TEST(SpotifyUriTest, FromGidAndMetaItem) {
  // Sixteen bytes ending in 1 are the value 1, so the id formats as twenty-one zeros and a "1".
  std::string gid(16, '\0');
  gid[15] = '\x01';
  auto track = SpotifyUri::from_gid(SpotifyUriKind::kTrack, gid);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->to_uri(), "spotify:track:" + std::string(21, '0') + "1");
  auto meta = SpotifyUri::from_meta_item(gid);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->to_uri(), "spotify:unknown:" + std::string(21, '0') + "1");
  EXPECT_EQ(std::get<SpotifyUri::UnknownPart>(meta->parts()).kind_text, "MetaItem");
  // Absent, 15-byte and 17-byte gids all fail the same way.
  for (const std::optional<std::string>& bad :
       {std::optional<std::string>(), std::optional<std::string>(std::string(15, 'a')),
        std::optional<std::string>(std::string(17, 'a'))}) {
    auto failed = SpotifyUri::from_gid(SpotifyUriKind::kAlbum, bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::kInvalidArgument);
    EXPECT_EQ(failed.error().error().text(), "ID cannot be parsed");
  }
}

// A playlist's URI reads back to the same value whatever its owner's name:
// a name the user part cannot hold is left out rather than written split.
TEST(SpotifyUriTest, PlaylistOwnersReadBack) {
  struct OwnerCase {
    std::optional<std::string> owner;
    std::string uri;
  };
  // An empty owner holds no colon, so it is kept and written as "user::"; it reads back as an
  // empty owner, not an absent one. Owners with a colon are dropped, because "a:track:<id>"
  // written in place would have read back as a track.
  const OwnerCase cases[] = {
      {"alice", "spotify:user:alice:playlist:" + kId},
      {"", "spotify:user::playlist:" + kId},
      {std::nullopt, "spotify:playlist:" + kId},
      {"a:b", "spotify:playlist:" + kId},
      {":", "spotify:playlist:" + kId},
      {"a:track:" + kId, "spotify:playlist:" + kId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner.value_or("(none)"));
    const SpotifyUri uri = SpotifyUri::with_id(SpotifyUriKind::kPlaylist, id_of(kId), c.owner);
    EXPECT_EQ(uri.to_uri(), c.uri);
    const auto again = SpotifyUri::from_uri(uri.to_uri());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, uri);
  }
}

// Five inserts give four values. The track with a "user:x" prefix loses its owner and equals the
// plain track. The two playlists differ by owner, and the album differs by kind.
TEST(SpotifyUriTest, EqualValuesHashAlike) {
  std::unordered_set<SpotifyUri> set;
  set.insert(*SpotifyUri::from_uri("spotify:track:" + kId));
  set.insert(*SpotifyUri::from_uri("spotify:user:x:track:" + kId));
  set.insert(*SpotifyUri::from_uri("spotify:album:" + kId));
  set.insert(*SpotifyUri::from_uri("spotify:user:x:playlist:" + kId));
  set.insert(*SpotifyUri::from_uri("spotify:playlist:" + kId));
  EXPECT_EQ(set.size(), 4u);
}

}  // namespace
}  // namespace qs
