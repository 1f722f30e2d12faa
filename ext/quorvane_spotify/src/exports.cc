// The qs_ C interface: argument conversion, the fault guard, owned texts and
// stream handles. The work behind each export lives in the files it calls.
#include "quorvane_spotify.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/platform/platform.h"
#include "engine/base/export_limits.h"
#include "engine/base/fault_guard.h"
#include "engine/base/json_shapes.h"
#include "engine/base/library_state.h"
#include "engine/base/log.h"
#include "engine/base/stream_registry.h"
#include "engine/base/text.h"
#include "src/diagnostics.h"
#include "src/engine_calls.h"

namespace {

using namespace qs;

// Every text an export returns passes through here. The host hands it back through qs_free_string.
char* owned(std::string_view text) { return make_owned_text(text); }


// Reads the engine's login state and returns its word, such as "loggedout" or "failed". Reading
// the state starts the engine.
char* login_word() { return owned(login_state_word(login_state())); }

// Handles are positive; a negative int64 is a handle that was never issued.
std::shared_ptr<PcmFeed> look_up_stream(int64_t handle) {
  // Zero and negative values are rejected before the cast, which would otherwise turn -1 into a
  // huge unsigned handle.
  if (handle <= 0) return nullptr;
  return stream_registry().look_up(static_cast<uint64_t>(handle));
}

// The words of qs_control; any other word reaches the engine as kUnknown.
struct ControlWord {
  std::string_view word;
  ControlAction action;
};
constexpr ControlWord kControlWords[] = {
    {"play", ControlAction::kPlay},
    {"pause", ControlAction::kPause},
    {"stop", ControlAction::kStop},
    {"seek", ControlAction::kSeek},
    {"seekrel", ControlAction::kSeekRelative},
};

// The match is exact and case-sensitive, so "Play" gives kUnknown.
ControlAction control_action(std::string_view word) {
  for (const ControlWord& entry : kControlWords) {
    if (entry.word == word) return entry.action;
  }
  return ControlAction::kUnknown;
}

// Each call takes a fresh snapshot, so two keys read one after the other may come from different
// moments. An unknown key yields "".
std::string now_playing_property(int64_t handle, const std::string& key) {
  const NowPlayingRecord now = now_playing_snapshot();
  if (key == "uri") return now.uri;
  if (key == "title") return now.title;
  if (key == "artist") return now.artist;
  if (key == "album") return now.album;
  if (key == "duration") return std::to_string(now.duration_ms);
  if (key == "position") return std::to_string(now.position_ms);
  if (key == "state") {
    // For "state", the stream's own word wins when it is set, such as "ok" on a test stream.
    // Otherwise the snapshot's state is used, and that also covers an unknown or closed handle.
    if (auto feed = look_up_stream(handle)) {
      std::string state = feed->state();
      if (!state.empty()) return state;
    }
    return now.state;
  }
  return {};
}

}  // namespace

extern "C" {

// ---- Library and set-up ------------------------------------------------------

int32_t qs_abi_version(void) noexcept { return 1; }

int32_t qs_init(const char* cache_dir, const char* log_path) noexcept {
  // The log path is applied first and on its own. The result is 1 only when a non-empty cache
  // directory was stored. An empty cache argument answers 0 even if a log path passed with it took
  // effect.
  return guarded<int32_t>(0, [&] {
    const std::string cache = text_argument(cache_dir);
    const std::string log = text_argument(log_path);
    if (!log.empty()) set_log_path(path_argument(log));
    if (cache.empty()) return 0;
    return store_cache_directory(path_argument(cache)) ? 1 : 0;
  });
}

char* qs_cache_dir(void) noexcept {
  return guarded<char*>(nullptr, [] { return owned(platform::lossy_path_text(cache_directory())); });
}

// Not guarded. A null pointer is accepted, as the exports test shows.
void qs_free_string(char* text) noexcept { release_owned_text(text); }

// ---- Login and credentials ---------------------------------------------------

char* qs_login(void) noexcept {
  return guarded<char*>(nullptr, [] {
    // The state is read right after posting, so the word is that instant's: "loggedout",
    // "loggingin" or already "failed".
    post_login();
    return login_word();
  });
}

char* qs_status(void) noexcept { return guarded<char*>(nullptr, [] { return login_word(); }); }

void qs_logout(void) noexcept { guarded_void([] { post_logout(); }); }

int32_t qs_has_login(void) noexcept {
  return guarded<int32_t>(0, [] { return has_stored_credentials() ? 1 : 0; });
}

char* qs_credentials(void) noexcept {
  return guarded<char*>(nullptr, [] { return owned(stored_credentials_json()); });
}

int64_t qs_credentials_serial(void) noexcept {
  // A plain relaxed load with no guard. The credentials test shows that qs_set_credentials leaves
  // this counter at 0.
  return static_cast<int64_t>(credentials_change_counter().load(std::memory_order_relaxed));
}

int32_t qs_set_credentials(const char* json) noexcept {
  // Whitespace-only text removes the stored credentials and answers 1. An entry with empty
  // auth_data answers 0 and keeps the previous credentials, as the credentials test shows.
  return guarded<int32_t>(0, [&] { return set_stored_credentials(text_argument(json)) ? 1 : 0; });
}

void qs_set_login_page(const char* html) noexcept {
  guarded_void([&] { set_login_page(text_argument(html)); });
}

void qs_cancel_login(void) noexcept { guarded_void([] { cancel_login(); }); }

char* qs_take_login_url(void) noexcept {
  return guarded<char*>(nullptr, []() -> char* {
    const auto url = take_login_url();
    // With no URL pending the answer is a null pointer, not an empty string, so the host can tell
    // the two cases apart.
    return url ? owned(*url) : nullptr;
  });
}

// ---- Queries -----------------------------------------------------------------

char* qs_search(const char* query, int64_t limit) noexcept {
  return guarded<char*>(nullptr, [&] {
    // Every query clamps the host's limit to its own ceiling, renders the answer as JSON text and
    // returns it owned. When logged out, list forms come back as "[]" and object forms as "null".
    return owned(track_rows_text(request_track_rows(
        CommandKind::kSearch, clamp_limit(limit, kSearchLimit), text_argument(query))));
  });
}

char* qs_search_typed(const char* query, int64_t limit) noexcept {
  return guarded<char*>(nullptr, [&] {
    return owned(search_rows_text(
        request_search_rows(clamp_limit(limit, kSearchTypedLimit), text_argument(query))));
  });
}

char* qs_library(int64_t limit) noexcept {
  return guarded<char*>(nullptr, [&] {
    return owned(track_rows_text(
        request_track_rows(CommandKind::kLibrary, clamp_limit(limit, kLibraryLimit), "")));
  });
}

char* qs_playlists(int64_t limit) noexcept {
  return guarded<char*>(nullptr, [&] {
    return owned(named_rows_text(request_named_rows(clamp_limit(limit, kPlaylistsLimit))));
  });
}

char* qs_playlist_tracks(const char* uri, int64_t limit) noexcept {
  return guarded<char*>(nullptr, [&] {
    return owned(track_rows_text(request_track_rows(CommandKind::kPlaylistTracks,
                                                          clamp_limit(limit, kPlaylistTracksLimit),
                                                          text_argument(uri))));
  });
}

char* qs_track_radio(const char* uri, int64_t limit) noexcept {
  return guarded<char*>(nullptr, [&] {
    return owned(track_rows_text(request_track_rows(
        CommandKind::kTrackRadio, clamp_limit(limit, kTrackRadioLimit), text_argument(uri))));
  });
}

char* qs_show(const char* uri, int64_t limit) noexcept {
  return guarded<char*>(nullptr, [&] {
    return owned(collection_text(request_collection(
        CommandKind::kShow, clamp_limit(limit, kShowLimit), text_argument(uri))));
  });
}

char* qs_artist(const char* uri, int64_t limit) noexcept {
  return guarded<char*>(nullptr, [&] {
    return owned(
        artist_text(request_artist(clamp_limit(limit, kArtistLimit), text_argument(uri))));
  });
}

char* qs_album(const char* uri, int64_t limit) noexcept {
  return guarded<char*>(nullptr, [&] {
    return owned(collection_text(request_collection(
        CommandKind::kAlbum, clamp_limit(limit, kAlbumLimit), text_argument(uri))));
  });
}

// ---- Playback and streams ----------------------------------------------------

int64_t qs_open(const char* uri, int64_t start_ms) noexcept {
  return guarded<int64_t>(0, [&]() -> int64_t {
    // A null feed gives handle 0, which is never issued, so the host can test for failure. The
    // exports test shows that a failed open consumes no handle.
    auto feed = request_open(text_argument(uri), clamp_start_ms(start_ms));
    if (!feed) return 0;
    return static_cast<int64_t>(stream_registry().register_with_pruning(std::move(feed)));
  });
}

int32_t qs_read_pcm(int64_t handle, float* buffer, int32_t frames) noexcept {
  return guarded<int32_t>(-1, [&]() -> int32_t {
    // A missing buffer or a non-positive frame count answers 0, which the host can tell apart from
    // the -1 given for an unknown handle.
    if (buffer == nullptr || frames <= 0) return 0;
    const auto feed = look_up_stream(handle);
    if (!feed) return -1;
    // Formed in unsigned 32-bit arithmetic: no positive int32 overflows it.
    const uint32_t capacity = static_cast<uint32_t>(frames) * 2u;
    // The capacity counts floats, two per frame. In the exports test, reading 4 frames from a
    // 4-frame stream returns 4.
    return static_cast<int32_t>(feed->read(buffer, capacity));
  });
}

int32_t qs_stream_finished(int64_t handle) noexcept {
  return guarded<int32_t>(1, [&]() -> int32_t {
    const auto feed = look_up_stream(handle);
    // An unknown handle counts as finished, so a host polling a closed stream stops.
    if (!feed) return 1;
    // The stream counts as finished only once it has ended and is drained. An ended stream with
    // samples still buffered answers 0.
    return feed->ended.load() && feed->buffered() == 0 ? 1 : 0;
  });
}

char* qs_stream_get(int64_t handle, const char* key) noexcept {
  return guarded<char*>(nullptr, [&] {
    return owned(now_playing_property(handle, text_argument(key)));
  });
}

void qs_stream_close(int64_t handle) noexcept {
  guarded_void([&] {
    // Handles of zero and below are never issued, so they are ignored.
    if (handle > 0) stream_registry().remove(static_cast<uint64_t>(handle));
  });
}

void qs_control(const char* action, int64_t arg) noexcept {
  // An unknown word is still posted, as kUnknown, and therefore starts the engine.
  guarded_void([&] { post_control(control_action(text_argument(action)), arg); });
}

char* qs_now_playing(void) noexcept {
  return guarded<char*>(nullptr, [] { return owned(now_playing_text(now_playing_snapshot())); });
}

// ---- Diagnostics -------------------------------------------------------------

int64_t qs_test_stream(int32_t frames, int32_t done) noexcept {
  return guarded<int64_t>(0, [&]() -> int64_t {
    // Any nonzero done sets the ended flag.
    auto feed = make_test_stream(frames, done != 0);
    if (!feed) {
      // The refusal is logged because the 0 returned alone does not say why.
      log_line(fmt::format("[spotify] test stream of {} frames refused: at most {}", frames,
                           kTestStreamMaxFrames));
      return 0;
    }
    // Unlike qs_open's streams, test streams are registered without pruning.
    return static_cast<int64_t>(stream_registry().register_without_pruning(std::move(feed)));
  });
}

void qs_test_gate(int64_t handle, int32_t on) noexcept {
  guarded_void([&] {
    // An unknown handle is ignored; on a known one, the discard flag takes on != 0.
    if (const auto feed = look_up_stream(handle)) feed->discard.store(on != 0);
  });
}

char* qs_test_shapes(void) noexcept {
  // Needs no engine. The exports test calls it and still finds no engine thread.
  return guarded<char*>(nullptr, [] { return owned(shape_samples()); });
}

}  // extern "C"
