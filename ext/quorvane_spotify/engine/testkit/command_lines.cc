/*
 * Renders a PlayerCommand as the short line that tests compare. It tests each known alternative of
 * the variant in turn and falls back to debug_form for any other.
 */
#include "engine/testkit/command_lines.h"

#include <variant>

#include <fmt/format.h>

namespace qs::testkit {

std::string command_line(const PlayerCommand& command) {
  namespace commands = player_commands;
  if (const auto* load = std::get_if<commands::Load>(&command)) {
    // For example, a Load of a track with start_playing false at 1500 ms gives "load <uri> pause
    // 1500".
    return fmt::format("load {} {} {}", load->track_id.to_uri(), load->start_playing ? "play" : "pause",
                       load->position_ms);
  }
  if (const auto* seek = std::get_if<commands::Seek>(&command)) return fmt::format("seek {}", seek->position_ms);
  if (std::holds_alternative<commands::Play>(command)) return "play";
  if (std::holds_alternative<commands::Pause>(command)) return "pause";
  if (std::holds_alternative<commands::Stop>(command)) return "stop";
  return debug_form(command);
}

}  // namespace qs::testkit
