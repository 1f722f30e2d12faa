// The helper's catalogue: a few tracks, an album, an artist, a show with its
// episodes and two playlists, kept as the service's messages. Item `n` of a kind has the URI
// "spotify:<kind>:" + base62(n) and the 16-byte id n.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs::world {

// Track 1 is the playable one: its file is the tone file.
inline constexpr std::uint64_t kToneTrack = 1;
inline constexpr std::uint8_t kToneFileByte = 0x11;  // its file id: 20 such bytes
// Track 4 plays the same tones from a file of its own, listed nowhere: the
// track to go to from one whose file the content server fails.
inline constexpr std::uint64_t kEchoTrack = 4;
inline constexpr std::uint8_t kEchoFileByte = 0x12;
inline constexpr std::uint64_t kAlbum = 100;
inline constexpr std::uint64_t kArtist = 7;
inline constexpr std::uint64_t kShow = 300;
inline constexpr std::uint64_t kMixPlaylist = 500;
inline constexpr std::uint64_t kQuietPlaylist = 501;

std::string uri_of(const char* kind, std::uint64_t number);

class WorldCatalogue {
 public:
  // `tone_seconds`: the playable track's length.
  explicit WorldCatalogue(int tone_seconds);

  // The service's message bytes of the item under `uri` for the extended
  // metadata's kind (track 10, album 9, artist 8, show 11, episode 12); none
  // when the catalogue has no such item of that kind.
  std::optional<std::string> message(const std::string& uri, int kind) const;
  // The playlist message (SelectedListContent) of `base62` id; none when unknown.
  std::optional<std::string> playlist(const std::string& base62) const;
  // The user's playlist list, as the rootlist answers it.
  std::string rootlist() const;
  // The context answer (JSON) of the saved tracks and of a search.
  std::string collection_context() const;
  std::string search_context() const;
  // The radio answer (JSON) for any seed, and the partner search's answer (JSON).
  std::string radio_answer() const;
  std::string partner_search_answer() const;

 private:
  // By URI: the extended metadata's kind and the message's bytes.
  std::map<std::string, std::pair<int, std::string>> messages_;
  std::map<std::string, std::string> playlist_messages_;
  std::vector<std::uint64_t> playlists_;
};

}  // namespace qs::world
