/*
 * Holds a small catalogue as serialized service messages, filled once by the constructor and only
 * read afterwards. Items are keyed by the URI that uri_of gives, and each record also keeps its
 * extended-metadata kind. message() answers a record only when both the URI and the kind match.
 * Playlists live in a separate map, and their order in playlists_ sets the rootlist's order. The
 * context, radio and partner-search answers are JSON built fresh on each call from the same item
 * numbers.
 */
#include "e2e/fake_world/world_catalogue.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "engine/testkit/catalogue_records.h"
#include "engine/testkit/query_fixture.h"
#include "metadata/audio_file.h"
#include "metadata.pb.h"
#include "playlist.pb.h"
#include "testkit/metadata_messages.h"

namespace qs::world {

namespace {

using testkit::item_id;
using testkit::Named;

// The extended metadata's kinds of the records.
constexpr int kArtistKind = 8;
// These must equal the kinds that the header promises to callers of message(); if one differs,
// every lookup of that kind answers none.
constexpr int kAlbumKind = 9;
constexpr int kTrackKind = 10;
constexpr int kShowKind = 11;
constexpr int kEpisodeKind = 12;

// Builds one page whose "tracks" keep the given order, so {kToneTrack, 3} gives two entries, the
// tone track's URI first.
std::string context_json(const std::vector<std::uint64_t>& tracks) {
  nlohmann::json page = {{"tracks", nlohmann::json::array()}};
  for (std::uint64_t track : tracks) page["tracks"].push_back({{"uri", uri_of("track", track)}});
  return nlohmann::json{{"pages", nlohmann::json::array({page})}}.dump();
}

}  // namespace

// The catalogue's keys come from this same function, so a URI built by callers through it finds
// its record.
std::string uri_of(const char* kind, std::uint64_t number) { return testkit::item_uri(kind, number); }

WorldCatalogue::WorldCatalogue(int tone_seconds) {
  const Named band{item_id("artist", kArtist), "Sine Band"};
  const Named album{item_id("album", kAlbum), "Tones"};
  // Each message is serialized when added, so later changes to it never reach the catalogue. An
  // URI added twice keeps only the last kind and bytes.
  const auto add = [this](const char* kind, std::uint64_t number, int message_kind, const auto& message) {
    messages_[uri_of(kind, number)] = {message_kind, message.SerializeAsString()};
  };
  meta::Track tone = testkit::track_message(item_id("track", kToneTrack), "Tone Study", {band}, album, tone_seconds * 1000);
  // The file entry has to be added before add() serializes the track, or the track would be stored
  // without a file to play.
  meta::AudioFile* file = tone.add_file();
  file->set_file_id(testkit::file_id(kToneFileByte));
  file->set_format(static_cast<int>(AudioFileFormat::kOggVorbis320));
  add("track", kToneTrack, kTrackKind, tone);
  meta::Track echo = testkit::track_message(item_id("track", kEchoTrack), "Echo Study", {band}, album,
                                            tone_seconds * 1000);
  meta::AudioFile* echo_file = echo.add_file();
  echo_file->set_file_id(testkit::file_id(kEchoFileByte));
  echo_file->set_format(static_cast<int>(AudioFileFormat::kOggVorbis320));
  add("track", kEchoTrack, kTrackKind, echo);
  // Tracks 2 and 3 have fixed lengths (181 s and 242 s) and no file entry added here.
  add("track", 2, kTrackKind, testkit::track_message(item_id("track", 2), "Second Song", {band}, album, 181000));
  add("track", 3, kTrackKind, testkit::track_message(item_id("track", 3), "Third Song", {band}, album, 242000));
  // The album lists tone, 2 and 3 in that order; the echo track is left out.
  add("album", kAlbum, kAlbumKind,
      testkit::album_message(item_id("album", kAlbum), "Tones", {"Sine Band"},
                             {{item_id("track", kToneTrack), item_id("track", 2), item_id("track", 3)}}));
  // Artist 8 is only named here, and no message is added for it, so message() answers none for its
  // URI.
  add("artist", kArtist, kArtistKind,
      testkit::artist_message(item_id("artist", kArtist),
                              testkit::ArtistSketch{"Sine Band",
                                                    {{"SE", {item_id("track", 2), item_id("track", kToneTrack)}}},
                                                    {{item_id("album", kAlbum)}},
                                                    {Named{item_id("artist", 8), "Cosine Trio"}},
                                                    {"<p>Plays tones.</p>"}}));
  // Both episodes the show lists are added right below, so each can be looked up.
  add("show", kShow, kShowKind,
      testkit::show_message(item_id("show", kShow), "Sound Talk", "Tone Radio",
                            {item_id("episode", 301), item_id("episode", 302)}));
  add("episode", 301, kEpisodeKind, testkit::episode_message(item_id("episode", 301), "Pilot", "Sound Talk", 60000));
  add("episode", 302, kEpisodeKind,
      testkit::episode_message(item_id("episode", 302), "Second Episode", "Sound Talk", 75000));
  // Stored without a kind in their own map, playlists are never found by message(); only
  // playlist() reaches them.
  playlist_messages_[uri_of("playlist", kMixPlaylist)] =
      testkit::playlist_message("Tone Mix", {item_id("track", 2), item_id("track", kToneTrack)}).SerializeAsString();
  playlist_messages_[uri_of("playlist", kQuietPlaylist)] =
      testkit::playlist_message("Quiet", {item_id("track", 3)}).SerializeAsString();
  // The order here is the rootlist's order: mix first, then quiet.
  playlists_ = {kMixPlaylist, kQuietPlaylist};
}

// Asking for a stored URI under another kind answers none; for example the tone track asked with
// kind 9 finds its record, but the kinds differ.
std::optional<std::string> WorldCatalogue::message(const std::string& uri, int kind) const {
  const auto found = messages_.find(uri);
  if (found == messages_.end() || found->second.first != kind) return std::nullopt;
  return found->second.second;
}

// Takes only the base62 part: a full "spotify:playlist:..." URI would be prefixed again and would
// find nothing.
std::optional<std::string> WorldCatalogue::playlist(const std::string& base62) const {
  const auto found = playlist_messages_.find("spotify:playlist:" + base62);
  if (found == playlist_messages_.end()) return std::nullopt;
  return found->second;
}

// Lists each playlist's URI in playlists_ order and sets the length to their count, here 2.
std::string WorldCatalogue::rootlist() const {
  meta::SelectedListContent list;
  for (std::uint64_t number : playlists_) list.mutable_contents()->add_items()->set_uri(uri_of("playlist", number));
  list.set_length(static_cast<std::int32_t>(playlists_.size()));
  return list.SerializeAsString();
}

std::string WorldCatalogue::collection_context() const { return context_json({kToneTrack, 3}); }

std::string WorldCatalogue::search_context() const { return context_json({kToneTrack, 2}); }

// The seed is not looked at: each call answers the quiet playlist alone.
std::string WorldCatalogue::radio_answer() const {
  nlohmann::json item = {{"uri", uri_of("playlist", kQuietPlaylist)}};
  return nlohmann::json{{"mediaItems", nlohmann::json::array({item})}}.dump();
}

// One track and one artist, nested under data.searchV2; the artist object is reused both as the
// track's artist and as the artist result.
std::string WorldCatalogue::partner_search_answer() const {
  nlohmann::json band = {{"uri", uri_of("artist", kArtist)}, {"profile", {{"name", "Sine Band"}}}};
  nlohmann::json track_data = {{"uri", uri_of("track", kToneTrack)},
                               {"name", "Tone Study"},
                               {"artists", {{"items", nlohmann::json::array({band})}}},
                               {"albumOfTrack", {{"uri", uri_of("album", kAlbum)}}},
                               {"duration", {{"totalMilliseconds", 10000}}}};
  nlohmann::json track = {{"item", {{"data", track_data}}}};
  nlohmann::json artist = {{"data", band}};
  nlohmann::json search = {{"tracksV2", {{"items", nlohmann::json::array({track})}}},
                           {"artists", {{"items", nlohmann::json::array({artist})}}}};
  return nlohmann::json{{"data", {{"searchV2", search}}}}.dump();
}

}  // namespace qs::world
