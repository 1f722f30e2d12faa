// What the player is doing: one state at a time, plus the slot of a track
// loaded ahead as the likely next one.
//
// Threading: the player thread alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "playback/audio_decoder.h"
#include "playback/audio_item.h"
#include "playback/fetch/audio_file.h"
#include "playback/fetch/next_bytes_watch.h"
#include "playback/loaded_track.h"
#include "playback/normalisation.h"
#include "playback/player/loader.h"
#include "playback/stop_when_dropped.h"
#include "session/ids/spotify_uri.h"

namespace qs {

using PlayerClock = std::chrono::steady_clock;

namespace player_states {

struct Stopped {};

struct Loading {
  SpotifyUri track_id;
  std::uint64_t play_request_id = 0;
  bool start_playing = false;
  Loader loader;
};

// The bytes the track's decoder reads next are missing: the player waits
// for them without blocking, and asks the decoder on once they are present
// or the wait is over.
struct BytesWait {
  NextBytesWatch watch;
  // The landed seek's wait for the bytes ahead of the reader, which holds
  // back no packet whose bytes are here.
  bool seek_read_ahead = false;
};

// A seek whose bytes were missing: the decoder is asked again once they come.
struct UnfinishedSeek {
  std::uint32_t position_ms = 0;
  // A Seek's, which reports where it landed and then waits for the bytes
  // ahead; a Load's reports nothing more.
  bool announce = false;
  // Its wait ran out while paused: it waits for Play, and a new wait.
  bool wait_over = false;
};

// The track of the Paused and Playing states.
struct ActiveTrack {
  SpotifyUri track_id;
  std::uint64_t play_request_id = 0;
  std::unique_ptr<AudioDecoder> decoder;
  std::shared_ptr<const AudioItem> audio_item;
  NormalisationData normalisation_data;
  double normalisation_factor = 1.0;
  FetchController fetch_controller;
  std::uint64_t bytes_per_second = 0;
  std::uint32_t duration_ms = 0;
  // Where the decoder stands, or where an unfinished seek goes.
  std::uint32_t stream_position_ms = 0;
  bool preload_suggested = false;
  bool is_explicit = false;
  std::optional<UnfinishedSeek> unfinished_seek;
  StopWhenDropped load_stop;  // the file's download stops before the decoder goes
  // Last: the wait ends before the track goes. A paused track waits only
  // for an unfinished seek's bytes.
  std::optional<BytesWait> waiting_for_bytes;
};

struct Paused {
  ActiveTrack track;
};

struct Playing {
  ActiveTrack track;
  // When position 0 would have been heard.
  std::optional<PlayerClock::time_point> reported_start_time;
};

// Keeps the finished track, so loading it again only seeks back. A track
// that could not go on is not kept: loading it again loads it afresh.
struct EndOfTrack {
  SpotifyUri track_id;
  std::uint64_t play_request_id = 0;
  std::optional<LoadedTrack> loaded_track;
};

// Stands only while a state is being replaced.
struct Invalid {};

}  // namespace player_states

using PlayerState = std::variant<player_states::Stopped, player_states::Loading, player_states::Paused,
                                 player_states::Playing, player_states::EndOfTrack, player_states::Invalid>;

// "Stopped", or e.g. "Loading { track_id: <uri diagnostic>, play_request_id: 3 }".
std::string debug_form(const PlayerState& state);

// The track of a Paused or Playing state, else null.
player_states::ActiveTrack* active_track(PlayerState& state);

// The loader thread's result as the track of a state, and back.
player_states::ActiveTrack to_active_track(SpotifyUri track_id, std::uint64_t play_request_id, LoadedTrack loaded,
                                           double normalisation_factor);
LoadedTrack to_loaded_track(player_states::ActiveTrack track);

namespace preload_slots {

struct Loading {
  SpotifyUri track_id;
  Loader loader;
};
struct Ready {
  SpotifyUri track_id;
  LoadedTrack loaded_track;
};

}  // namespace preload_slots

using PreloadSlot = std::variant<std::monostate, preload_slots::Loading, preload_slots::Ready>;

}  // namespace qs
