/*
 * Checks the exact texts of each shape. It covers the escaping of titles, member order, an empty
 * list as [], a missing collection or artist as null, and a default NowPlayingRecord with every
 * member empty or zero.
 */
#include "engine/base/json_shapes.h"

#include <gtest/gtest.h>

#include <string>

namespace qs {
namespace {

// Builds a track whose only varying member is its title, so an escape case changes nothing else in
// the row.
TrackRecord track_titled(std::string title) {
  return TrackRecord{"spotify:track:1", std::move(title), "A", "L", "", "", 0};
}

// The cases cover the quote, the backslash, the newline and other controls, printable multi-byte
// text kept as it is, and a lone invalid byte printed as a three-byte replacement.
struct EscapeCase {
  std::string title, printed;  // printed: the "title" value as it appears in the text
};

// Expected texts written by hand from the escaping rules.
const EscapeCase kEscapeCases[] = {
    {"say \"hi\"", R"("say \"hi\"")"},
    {"back\\slash", R"("back\\slash")"},
    {"two\nlines", R"("two\nlines")"},
    {std::string("\x01", 1), R"("\u0001")"},
    {"\x1f", R"("\u001f")"},
    {"\b\t\f\r", R"("\b\t\f\r")"},
    {"AC/DC \xC3\xA9t\xC3\xA9 \x7f", "\"AC/DC \xC3\xA9t\xC3\xA9 \x7f\""},
    {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
};

TEST(JsonShapes, EscapesOnlyQuoteBackslashAndControls) {
  for (const auto& c : kEscapeCases) {
    SCOPED_TRACE(c.printed);
    const std::string text = track_rows_text({track_titled(c.title)});
    // Searches for the title with its key and the comma after it, which pins the value between
    // title and uri.
    EXPECT_NE(text.find("\"title\":" + c.printed + ","), std::string::npos) << text;
  }
}

TEST(JsonShapes, TrackRowHasAllMembersInByteOrder) {
  // The largest uint32_t duration shows that numbers print in full. The second row shows the comma
  // between array objects.
  const TrackRecord track{"spotify:track:x", "T", "A", "L", "spotify:artist:a", "", 4294967295u};
  EXPECT_EQ(track_rows_text({track, track_titled("U")}),
            R"([{"album":"L","album_uri":"","artist":"A","artist_uri":"spotify:artist:a",)"
            R"("duration":4294967295,"title":"T","uri":"spotify:track:x"},)"
            R"({"album":"L","album_uri":"","artist":"A","artist_uri":"","duration":0,)"
            R"("title":"U","uri":"spotify:track:1"}])");
}

TEST(JsonShapes, SearchAndNamedRows) {
  const SearchRowRecord row{"album", "spotify:album:b", "N", "S", "spotify:artist:a", "", 0};
  EXPECT_EQ(search_rows_text({row}),
            R"([{"album_uri":"","artist_uri":"spotify:artist:a","duration":0,"kind":"album",)"
            R"("name":"N","sub":"S","uri":"spotify:album:b"}])");
  EXPECT_EQ(named_rows_text({{"spotify:playlist:p", "P"}}),
            R"([{"name":"P","uri":"spotify:playlist:p"}])");
}

TEST(JsonShapes, EmptyListsAndMissingObjects) {
  EXPECT_EQ(track_rows_text({}), "[]");
  EXPECT_EQ(search_rows_text({}), "[]");
  EXPECT_EQ(named_rows_text({}), "[]");
  EXPECT_EQ(collection_text(std::nullopt), "null");
  EXPECT_EQ(artist_text(std::nullopt), "null");
}

TEST(JsonShapes, CollectionArtistAndNowPlaying) {
  // An empty tracks vector still prints [] between name and uri.
  EXPECT_EQ(collection_text(CollectionRecord{"spotify:show:s", "Show", "Pub", {}}),
            R"({"artist":"Pub","name":"Show","tracks":[],"uri":"spotify:show:s"})");
  ArtistRecord artist{"spotify:artist:a", "A", "", {}, {{"spotify:album:b", "L"}}, {}};
  EXPECT_EQ(artist_text(artist),
            R"({"albums":[{"name":"L","uri":"spotify:album:b"}],"biography":"","name":"A",)"
            R"("related":[],"top":[],"uri":"spotify:artist:a"})");
  // Default strings print as empty strings, not as null.
  EXPECT_EQ(now_playing_text(NowPlayingRecord{}),
            R"({"album":"","artist":"","duration":0,"position":0,"state":"","title":"","uri":""})");
}

}  // namespace
}  // namespace qs
