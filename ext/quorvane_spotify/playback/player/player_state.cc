/*
 * Gives the player's state a printable form for logs and tests, finds the track held by a Paused
 * or Playing state, and converts a loaded track between the loader's result and a state's active
 * track. debug_form visits the variant with one overload per alternative. to_active_track and
 * to_loaded_track move the owning members (decoder, audio item, fetch controller, load stop) out
 * of their argument. Fields that only a state uses are reset on the way in and dropped on the way
 * back.
 */
#include "playback/player/player_state.h"

#include <fmt/format.h>

#include <utility>

namespace qs {
namespace {

std::string with_track(std::string_view name, const SpotifyUri& track_id, std::uint64_t play_request_id) {
  // The doubled braces are fmt's escape for literal braces; for example, "Paused" with request 3
  // prints "Paused { track_id: <diagnostic>, play_request_id: 3 }".
  return fmt::format("{} {{ track_id: {}, play_request_id: {} }}", name, track_id.diagnostic(), play_request_id);
}

}  // namespace

std::string debug_form(const PlayerState& state) {
  using namespace player_states;
  // Form has one overload per PlayerState alternative, so adding an alternative without an
  // overload stops std::visit from compiling.
  struct Form {
    std::string operator()(const Stopped&) const { return "Stopped"; }
    std::string operator()(const Invalid&) const { return "Invalid"; }
    std::string operator()(const Loading& s) const { return with_track("Loading", s.track_id, s.play_request_id); }
    std::string operator()(const Paused& s) const {
      return with_track("Paused", s.track.track_id, s.track.play_request_id);
    }
    std::string operator()(const Playing& s) const {
      return with_track("Playing", s.track.track_id, s.track.play_request_id);
    }
    std::string operator()(const EndOfTrack& s) const {
      return with_track("EndOfTrack", s.track_id, s.play_request_id);
    }
  };
  return std::visit(Form{}, state);
}

// The pointer points into the variant itself and holds only while the state keeps that
// alternative; replacing the state leaves it dangling.
player_states::ActiveTrack* active_track(PlayerState& state) {
  if (auto* paused = std::get_if<player_states::Paused>(&state)) return &paused->track;
  if (auto* playing = std::get_if<player_states::Playing>(&state)) return &playing->track;
  return nullptr;
}

// A new active track never suggests a preload yet and has no unfinished seek and no byte wait.
player_states::ActiveTrack to_active_track(SpotifyUri track_id, std::uint64_t play_request_id, LoadedTrack loaded,
                                           double normalisation_factor) {
  return player_states::ActiveTrack{
      .track_id = std::move(track_id),
      .play_request_id = play_request_id,
      .decoder = std::move(loaded.decoder),
      .audio_item = std::move(loaded.audio_item),
      .normalisation_data = loaded.normalisation_data,
      .normalisation_factor = normalisation_factor,
      .fetch_controller = std::move(loaded.fetch_controller),
      .bytes_per_second = loaded.bytes_per_second,
      .duration_ms = loaded.duration_ms,
      .stream_position_ms = loaded.stream_position_ms,
      .preload_suggested = false,
      .is_explicit = loaded.is_explicit,
      .unfinished_seek = std::nullopt,
      .load_stop = std::move(loaded.load_stop),
      .waiting_for_bytes = std::nullopt,
  };
}

// The track id, request id, normalisation factor, preload flag, unfinished seek and byte wait are
// not carried over; they are destroyed with the argument.
LoadedTrack to_loaded_track(player_states::ActiveTrack track) {
  return LoadedTrack{
      .audio_item = std::move(track.audio_item),
      .decoder = std::move(track.decoder),
      .normalisation_data = track.normalisation_data,
      .fetch_controller = std::move(track.fetch_controller),
      .bytes_per_second = track.bytes_per_second,
      .duration_ms = track.duration_ms,
      .stream_position_ms = track.stream_position_ms,
      .is_explicit = track.is_explicit,
      .load_stop = std::move(track.load_stop),
  };
}

}  // namespace qs
