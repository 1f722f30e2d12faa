// The player commands the engine sends, as short lines for tests to compare:
// "load {uri} {play|pause} {ms}", "play", "pause", "stop", "seek {ms}"; any
// other command by its debug form.
#pragma once

#include <string>

#include "playback/player_messages.h"

namespace qs::testkit {

std::string command_line(const PlayerCommand& command);

}  // namespace qs::testkit
