// What the exports ask of the engine. Round trips answer their empty value
// (empty list, no object, no stream) when no reply comes within the limit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/json_shapes.h"
#include "engine/base/pcm_feed.h"
#include "engine/base/state_words.h"
#include "engine/engine_command.h"

namespace qs {

// The engine's command kinds, as numbered on its queue.
enum class CommandKind : uint32_t {
  kLogin = 0,
  kLogout = 1,
  kSearch = 2,
  kLibrary = 3,
  kPlaylists = 4,
  kPlaylistTracks = 5,
  kTrackRadio = 6,
  kSearchTyped = 7,
  kShow = 8,
  kArtist = 9,
  kAlbum = 10,
  kOpen = 11,
  kControl = 12,
};

// Round trips: queue the command and wait for its answer (at most 40 s).
// `text` is the query or URI text, "" for kinds without one.
std::vector<TrackRecord> request_track_rows(CommandKind kind, uint64_t limit, std::string text);
std::vector<SearchRowRecord> request_search_rows(uint64_t limit, std::string query);
std::vector<NamedRecord> request_named_rows(uint64_t limit);
std::optional<CollectionRecord> request_collection(CommandKind kind, uint64_t limit,
                                                   std::string uri);
std::optional<ArtistRecord> request_artist(uint64_t limit, std::string uri);
std::shared_ptr<PcmFeed> request_open(std::string uri, uint32_t start_ms);

// Posts: queue the command and return at once.
void post_login();
void post_logout();
void post_control(ControlAction action, int64_t argument);

// Engine state, read directly under its locks (starts the engine on first use).
LoginState login_state();
NowPlayingRecord now_playing_snapshot();

// The stored reusable credentials.
bool has_stored_credentials();
std::string stored_credentials_json();  // "" when none are stored
bool set_stored_credentials(std::string_view json);

// Browser login.
void set_login_page(std::string html);
void cancel_login();
std::optional<std::string> take_login_url();  // never set on the desktop platform

}  // namespace qs
