// The engine's players over the library's own player: each runs its thread
// and state machine, loads tracks through the session's catalogue requests
// and the CDN, and writes what it decodes to the sink the engine gives it.
//
//   PlayerFactory players = players_over_layers();
//   std::unique_ptr<PlayerHandle> player = players(config, session, std::make_unique<FullVolume>(), make_sink);
//   player->load(track, true, 0);
//
// Threading: as the player's handle: commands only enqueue, from any thread;
// destroying a player joins its thread and the loads it still runs, whose
// requests need the session's runtime.
#pragma once

#include "engine/services.h"

namespace qs {

// Each player runs over the `playback()` of the session it is given.
PlayerFactory players_over_layers();

}  // namespace qs
