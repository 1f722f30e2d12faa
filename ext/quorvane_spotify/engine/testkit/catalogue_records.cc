/*
 * Builds the metadata protobuf messages that tests hand to the fake service and, from them, the
 * parsed records the engine reads. Each *_message function fills only the fields the engine lists
 * and turns every URI into its raw gid. Each *_record function takes the placeholder id of its
 * kind, builds the message with that id and runs the record type's own parse on it, so a record
 * made here has gone through the same parse as one from the service. A message that fails to parse
 * aborts the test process.
 */
#include "engine/testkit/catalogue_records.h"

#include <cstdlib>
#include <utility>

#include "engine/testkit/query_fixture.h"

namespace qs::testkit {

namespace {

// The 16 raw bytes of an id's gid; none for a URI without an id.
std::string raw_id(const SpotifyUri& uri) {
  const Result<SpotifyId> id = uri.spotify_id();
  if (!id) return {};
  // to_raw yields the id's bytes, which are copied into the string form that protobuf bytes fields
  // take.
  const auto raw = id->to_raw();
  return std::string(raw.begin(), raw.end());
}

// Number 0 of each kind stands for an item the test did not name.
SpotifyUri placeholder(std::string_view kind) { return item_id(kind, 0); }

// Parses with the record type's own parse and the same id the message carries. A failure calls
// std::abort, because a fixture that cannot build its record leaves the test nothing to check.
template <typename Record>
Record parsed(typename Record::Message&& message, const SpotifyUri& id) {
  Result<Record> record = Record::parse(std::move(message), id);
  if (!record) std::abort();
  return std::move(*record);
}

}  // namespace

meta::Track track_message(const SpotifyUri& id, const std::string& name, const std::vector<Named>& artists,
                          const std::optional<Named>& album, std::int32_t duration_ms) {
  meta::Track message;
  message.set_gid(raw_id(id));
  message.set_name(name);
  message.set_duration(duration_ms);
  for (const Named& artist : artists) {
    meta::Artist* added = message.add_artist();
    added->set_gid(raw_id(artist.id));
    added->set_name(artist.name);
  }
  // value_or means the album field is always present. With no album given it holds the album
  // placeholder id and an empty name, and mutable_album creates the field in either case.
  const Named on = album.value_or(Named{placeholder("album"), ""});
  message.mutable_album()->set_gid(raw_id(on.id));
  message.mutable_album()->set_name(on.name);
  return message;
}

meta::Album album_message(const SpotifyUri& id, const std::string& name, const std::vector<std::string>& artist_names,
                          const std::vector<std::vector<SpotifyUri>>& discs) {
  meta::Album message;
  message.set_gid(raw_id(id));
  message.set_name(name);
  for (const std::string& artist : artist_names) {
    meta::Artist* added = message.add_artist();
    // Every artist gets the same gid, so {"A", "B"} yields two artist entries that share one
    // placeholder id and differ only by name.
    added->set_gid(raw_id(placeholder("artist")));
    added->set_name(artist);
  }
  // Adds one Disc per inner vector, in order, with its tracks as gid-only entries. An empty outer
  // vector leaves the album with no discs.
  for (const std::vector<SpotifyUri>& disc : discs) {
    meta::Disc* added = message.add_disc();
    for (const SpotifyUri& track : disc) added->add_track()->set_gid(raw_id(track));
  }
  return message;
}

meta::Artist artist_message(const SpotifyUri& id, const ArtistSketch& artist) {
  meta::Artist message;
  message.set_gid(raw_id(id));
  message.set_name(artist.name);
  // Each TopTracks entry keeps its country and its tracks' gids, and each album group holds
  // gid-only albums. Only the related artists carry names.
  for (const TopTracks& entry : artist.top_tracks) {
    meta::TopTracks* top = message.add_top_track();
    top->set_country(entry.country);
    for (const SpotifyUri& track : entry.tracks) top->add_track()->set_gid(raw_id(track));
  }
  for (const std::vector<SpotifyUri>& group : artist.album_groups) {
    meta::AlbumGroup* added = message.add_album_group();
    for (const SpotifyUri& album : group) added->add_album()->set_gid(raw_id(album));
  }
  for (const Named& related : artist.related) {
    meta::Artist* added = message.add_related();
    added->set_gid(raw_id(related.id));
    added->set_name(related.name);
  }
  for (const std::string& text : artist.biographies) message.add_biography()->set_text(text);
  return message;
}

meta::Show show_message(const SpotifyUri& id, const std::string& name, const std::string& publisher,
                        const std::vector<SpotifyUri>& episodes) {
  meta::Show message;
  message.set_gid(raw_id(id));
  message.set_name(name);
  message.set_publisher(publisher);
  for (const SpotifyUri& episode : episodes) message.add_episode()->set_gid(raw_id(episode));
  return message;
}

meta::Episode episode_message(const SpotifyUri& id, const std::string& name, const std::string& show_name,
                              std::int32_t duration_ms) {
  meta::Episode message;
  message.set_gid(raw_id(id));
  message.set_name(name);
  message.set_duration(duration_ms);
  // The episode's show gets only a name and no gid.
  message.mutable_show()->set_name(show_name);
  return message;
}

meta::SelectedListContent playlist_message(const std::string& name, const std::vector<SpotifyUri>& items) {
  meta::SelectedListContent message;
  // length is the number of items given, so three URIs give 3. Each item is stored as URI text,
  // not as a gid. The playlist message holds no id of its own, so the record's id comes only from
  // the parse call.
  message.set_length(static_cast<std::int32_t>(items.size()));
  message.mutable_attributes()->set_name(name);
  for (const SpotifyUri& item : items) message.mutable_contents()->add_items()->set_uri(item.to_uri());
  return message;
}

Track track_record(const std::string& name, const std::vector<Named>& artists, const std::optional<Named>& album,
                   std::int32_t duration_ms) {
  // The same placeholder id goes into the message and into parse, so the record's id and its gid
  // agree. The other *_record functions follow the same pattern with their own kind.
  const SpotifyUri id = placeholder("track");
  return parsed<Track>(track_message(id, name, artists, album, duration_ms), id);
}

Album album_record(const std::string& name, const std::vector<std::string>& artist_names,
                   const std::vector<std::vector<SpotifyUri>>& discs) {
  const SpotifyUri id = placeholder("album");
  return parsed<Album>(album_message(id, name, artist_names, discs), id);
}

Artist artist_record(const ArtistSketch& artist) {
  const SpotifyUri id = placeholder("artist");
  return parsed<Artist>(artist_message(id, artist), id);
}

Show show_record(const std::string& name, const std::string& publisher, const std::vector<SpotifyUri>& episodes) {
  const SpotifyUri id = placeholder("show");
  return parsed<Show>(show_message(id, name, publisher, episodes), id);
}

Episode episode_record(const std::string& name, const std::string& show_name, std::int32_t duration_ms) {
  const SpotifyUri id = placeholder("episode");
  return parsed<Episode>(episode_message(id, name, show_name, duration_ms), id);
}

Playlist playlist_record(const std::string& name, const std::vector<SpotifyUri>& items) {
  const SpotifyUri id = placeholder("playlist");
  return parsed<Playlist>(playlist_message(name, items), id);
}

}  // namespace qs::testkit
