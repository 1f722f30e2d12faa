// What the player reports, applied to the now-playing record and the feed of
// the current stream. Only events about the current item count: a player
// still busy with an earlier track must not end or rebase the new one.
//
// Threading: the loop runs as a task on the engine's workers, one event at a
// time, beside the commands; it takes EngineState's locks one at a time.
#pragma once

#include <asio/awaitable.hpp>

#include "engine/engine_state.h"
#include "playback/player_messages.h"

namespace qs {

// The canonical text of `track` is byte for byte the now-playing uri.
bool is_current_item(const SpotifyUri& track, EngineState& state);

// Playing, paused, end of track, unavailable, position update and seeked
// about the current item; every other event changes nothing.
void handle_player_event(const PlayerEvent& event, EngineState& state);

// Handles the events in the order the player sent them; ends when the
// channel closes (the player is gone). `state` outlives it.
asio::awaitable<void> player_event_loop(PlayerEventChannel::Receiver events, EngineState& state);

}  // namespace qs
