#include "e2e/fake_world/world_catalogue.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <variant>

#include "engine/testkit/query_fixture.h"
#include "metadata/audio_file.h"
#include "metadata.pb.h"
#include "playlist.pb.h"
#include "testkit/metadata_messages.h"

namespace qs::world {

namespace {

using testkit::item_id;

std::string raw_id(const SpotifyUri& uri) {
  const auto id = uri.spotify_id();
  if (!id) return {};
  const auto raw = id->to_raw();
  return std::string(raw.begin(), raw.end());
}

NamedItem named(const char* kind, std::uint64_t number, std::string name) {
  return NamedItem{item_id(kind, number), std::move(name)};
}

meta::Track track_message(const SpotifyUri& uri, const TrackMetadata& record) {
  meta::Track message;
  message.set_gid(raw_id(uri));
  message.set_name(record.name);
  message.set_duration(record.duration_ms);
  for (const NamedItem& artist : record.artists) {
    meta::Artist* added = message.add_artist();
    added->set_gid(raw_id(artist.id));
    added->set_name(artist.name);
  }
  if (record.album) {
    message.mutable_album()->set_gid(raw_id(record.album->id));
    message.mutable_album()->set_name(record.album->name);
  }
  if (uri == item_id("track", kToneTrack)) {
    meta::AudioFile* file = message.add_file();
    file->set_file_id(testkit::file_id(kToneFileByte));
    file->set_format(static_cast<int>(AudioFileFormat::kOggVorbis320));
  }
  return message;
}

meta::Album album_message(const SpotifyUri& uri, const AlbumMetadata& record) {
  meta::Album message;
  message.set_gid(raw_id(uri));
  message.set_name(record.name);
  // The record keeps only the artists' names; the catalogue's one album artist is the band.
  for (const std::string& name : record.artist_names) {
    meta::Artist* added = message.add_artist();
    added->set_gid(raw_id(item_id("artist", kArtist)));
    added->set_name(name);
  }
  for (const auto& disc : record.discs) {
    meta::Disc* added = message.add_disc();
    for (const SpotifyUri& track : disc) added->add_track()->set_gid(raw_id(track));
  }
  return message;
}

meta::Artist artist_message(const SpotifyUri& uri, const ArtistMetadata& record) {
  meta::Artist message;
  message.set_gid(raw_id(uri));
  message.set_name(record.name);
  for (const TopTracksEntry& entry : record.top_tracks) {
    meta::TopTracks* top = message.add_top_track();
    top->set_country(entry.country);
    for (const SpotifyUri& track : entry.tracks) top->add_track()->set_gid(raw_id(track));
  }
  for (const auto& group : record.album_groups) {
    meta::AlbumGroup* added = message.add_album_group();
    for (const SpotifyUri& album : group) added->add_album()->set_gid(raw_id(album));
  }
  for (const NamedItem& related : record.related) {
    meta::Artist* added = message.add_related();
    added->set_gid(raw_id(related.id));
    added->set_name(related.name);
  }
  for (const std::string& text : record.biographies) message.add_biography()->set_text(text);
  return message;
}

meta::Show show_message(const SpotifyUri& uri, const ShowMetadata& record) {
  meta::Show message;
  message.set_gid(raw_id(uri));
  message.set_name(record.name);
  message.set_publisher(record.publisher);
  for (const SpotifyUri& episode : record.episodes) message.add_episode()->set_gid(raw_id(episode));
  return message;
}

meta::Episode episode_message(const SpotifyUri& uri, const EpisodeMetadata& record) {
  meta::Episode message;
  message.set_gid(raw_id(uri));
  message.set_name(record.name);
  message.set_duration(record.duration_ms);
  message.mutable_show()->set_name(record.show_name);
  return message;
}

std::string context_json(const std::vector<std::uint64_t>& tracks) {
  nlohmann::json page = {{"tracks", nlohmann::json::array()}};
  for (std::uint64_t track : tracks) page["tracks"].push_back({{"uri", uri_of("track", track)}});
  return nlohmann::json{{"pages", nlohmann::json::array({page})}}.dump();
}

}  // namespace

std::string uri_of(const char* kind, std::uint64_t number) { return testkit::item_uri(kind, number); }

WorldCatalogue::WorldCatalogue(int tone_seconds) {
  const NamedItem band = named("artist", kArtist, "Sine Band");
  const NamedItem album = named("album", kAlbum, "Tones");
  records_->add_track(uri_of("track", kToneTrack),
                      TrackMetadata{"Tone Study", {band}, album, tone_seconds * 1000});
  records_->add_track(uri_of("track", 2), TrackMetadata{"Second Song", {band}, album, 181000});
  records_->add_track(uri_of("track", 3), TrackMetadata{"Third Song", {band}, album, 242000});
  records_->add_album(uri_of("album", kAlbum),
                      AlbumMetadata{"Tones", {"Sine Band"},
                                    {{item_id("track", kToneTrack), item_id("track", 2), item_id("track", 3)}}});
  records_->add_artist(uri_of("artist", kArtist),
                       ArtistMetadata{"Sine Band",
                                      {{"SE", {item_id("track", 2), item_id("track", kToneTrack)}}},
                                      {{item_id("album", kAlbum)}},
                                      {named("artist", 8, "Cosine Trio")},
                                      {"<p>Plays tones.</p>"}});
  records_->add_show(uri_of("show", kShow),
                     ShowMetadata{"Sound Talk", "Tone Radio", {item_id("episode", 301), item_id("episode", 302)}});
  records_->add_episode(uri_of("episode", 301), EpisodeMetadata{"Pilot", "Sound Talk", 60000});
  records_->add_episode(uri_of("episode", 302), EpisodeMetadata{"Second Episode", "Sound Talk", 75000});
  records_->add_playlist(uri_of("playlist", kMixPlaylist),
                         PlaylistMetadata{"Tone Mix", {item_id("track", 2), item_id("track", kToneTrack)}});
  records_->add_playlist(uri_of("playlist", kQuietPlaylist), PlaylistMetadata{"Quiet", {item_id("track", 3)}});
  playlists_ = {kMixPlaylist, kQuietPlaylist};
}

std::optional<std::string> WorldCatalogue::message(const std::string& uri, int kind) const {
  const auto [item, script] = records_->find(uri);
  const auto parsed = SpotifyUri::from_uri(uri);
  if (!item || !parsed) return std::nullopt;
  if (const auto* track = std::get_if<TrackMetadata>(&*item); track && kind == 10) {
    return track_message(*parsed, *track).SerializeAsString();
  }
  if (const auto* album = std::get_if<AlbumMetadata>(&*item); album && kind == 9) {
    return album_message(*parsed, *album).SerializeAsString();
  }
  if (const auto* artist = std::get_if<ArtistMetadata>(&*item); artist && kind == 8) {
    return artist_message(*parsed, *artist).SerializeAsString();
  }
  if (const auto* show = std::get_if<ShowMetadata>(&*item); show && kind == 11) {
    return show_message(*parsed, *show).SerializeAsString();
  }
  if (const auto* episode = std::get_if<EpisodeMetadata>(&*item); episode && kind == 12) {
    return episode_message(*parsed, *episode).SerializeAsString();
  }
  return std::nullopt;
}

std::optional<std::string> WorldCatalogue::playlist(const std::string& base62) const {
  const auto [item, script] = records_->find("spotify:playlist:" + base62);
  const auto* record = item ? std::get_if<PlaylistMetadata>(&*item) : nullptr;
  if (record == nullptr) return std::nullopt;
  meta::SelectedListContent message;
  message.set_length(static_cast<std::int32_t>(record->items.size()));
  message.mutable_attributes()->set_name(record->name);
  for (const SpotifyUri& entry : record->items) message.mutable_contents()->add_items()->set_uri(entry.to_uri());
  return message.SerializeAsString();
}

std::string WorldCatalogue::rootlist() const {
  meta::SelectedListContent list;
  for (std::uint64_t number : playlists_) list.mutable_contents()->add_items()->set_uri(uri_of("playlist", number));
  list.set_length(static_cast<std::int32_t>(playlists_.size()));
  return list.SerializeAsString();
}

std::string WorldCatalogue::collection_context() const { return context_json({kToneTrack, 3}); }

std::string WorldCatalogue::search_context() const { return context_json({kToneTrack, 2}); }

std::string WorldCatalogue::radio_answer() const {
  nlohmann::json item = {{"uri", uri_of("playlist", kQuietPlaylist)}};
  return nlohmann::json{{"mediaItems", nlohmann::json::array({item})}}.dump();
}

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
